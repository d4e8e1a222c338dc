/*
 * Converts the "NetWork.NetCommon" configuration between JSON text and the fixed network records.
 * Reading goes through one template that fills the fields both record layouts share; the V2 and V3
 * wrappers then take their own extra fields from the document it parsed. Reading also reports
 * whether the device wrote its enumerated settings as text. Writing exists for V2 only and takes a
 * flag that chooses the form of MonMode.
 */
#include "device/netip/dvr_networking.h"

#include "model/log/blackbox.h"
#include "model/json/outside_json.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>

namespace {

const QString net_common_key = QStringLiteral("NetWork.NetCommon");
// The position in each list is the number stored in the record, so reordering or inserting names
// changes the meaning of existing values.
const QStringList transfer_plan_names = {"AutoAdapt", "Quality", "Fluency", "Transmission"};
const QStringList mon_mode_names = {"TCP", "UDP", "MCAST"};

// The session log names the conversion by its full signature, one text per record layout.
template <typename T>
struct log_source;
// The general template has no definition, so a further record type needs its own specialization
// before the conversion compiles for it.
template <>
struct log_source<SDK_CONFIG_NET_COMMON_V2> {
    static constexpr const char* text = "static bool dvr_networking::common_json_to_netcommon_X(const QString&, T&, "
                                        "QJsonDocument&, bool&) [with T = SDK_CONFIG_NET_COMMON_V2]";
};
template <>
struct log_source<SDK_CONFIG_NET_COMMON_V3> {
    static constexpr const char* text = "static bool dvr_networking::common_json_to_netcommon_X(const QString&, T&, "
                                        "QJsonDocument&, bool&) [with T = SDK_CONFIG_NET_COMMON_V3]";
};

// The settings object of a parsed document; false when the document does not carry one.
bool net_common_object(const QJsonDocument& document, QJsonObject& object)
{
    if (!document.isObject())
        return false;
    // A missing key yields an undefined value, which fails the isObject test just as a value of
    // the wrong type does.
    const QJsonValue value = document.object().value(net_common_key);
    if (!value.isObject())
        return false;
    object = value.toObject();
    return true;
}

// Devices write addresses as the network-order bytes read as a little-endian number, in hex,
// with or without "0x"; anything else is no address.
std::uint32_t address_from_json(const QJsonValue& value)
{
    // A value that is not a JSON string gives an empty text here and so ends as address 0.
    QString text = value.toString();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.remove(0, 2);
    // Eight hex digits fill 32 bits exactly, so this limit keeps the shifts below from losing
    // digits. Shorter texts are accepted because address_to_json writes no leading zeros.
    if (text.isEmpty() || text.size() > 8)
        return 0;
    std::uint32_t number = 0;
    for (const QChar c : text) {
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c, 0, Qt::CaseInsensitive);
        if (digit < 0)
            return 0;
        number = number << 4 | static_cast<std::uint32_t>(digit);
    }
    return swap_bytes32(number);
}

QString address_to_json(std::uint32_t address)
{
    return QString::number(swap_bytes32(address), 16);
}

// The lower bound matters because record values are signed and may come from a device's number
// unchecked.
QString name_or(const QStringList& names, std::int32_t value, const QString& fallback)
{
    return value >= 0 && value < names.size() ? names.at(value) : fallback;
}

}  // namespace

// On false the record and text_numbers keep their former values, though document may already have
// been replaced. On true the whole record has been rewritten, and fields absent from the JSON are
// zero.
template <typename T>
bool dvr_networking::common_json_to_netcommon_X(const QString& text, T& record, QJsonDocument& document,
                                                bool& text_numbers)
{
    if (text.isEmpty())
        return false;
    document = json::from_outside(text.toUtf8());
    QJsonObject settings;
    if (!net_common_object(document, settings))
        return false;

    bool text_form = false;
    // Clearing waits until the settings object is found, so a failed read leaves the caller's
    // record alone. It also covers the fields that only the wrappers fill.
    std::memset(&record, 0, sizeof record);

    if (settings.contains(QLatin1String("TransferPlan"))) {
        const QJsonValue value = settings.value(QLatin1String("TransferPlan"));
        if (value.isDouble()) {
            record.TransferPlan = value.toInt();
        } else {
            // Set for whatever is not a number, even when the name turns out to be unknown.
            text_form = true;
            const QString name = value.toString();
            const int index = transfer_plan_names.indexOf(name);
            // An unknown name is only logged; the field keeps the 0 from the memset, which means
            // "AutoAdapt". A number is stored without a range check.
            if (index >= 0)
                record.TransferPlan = index;
            else
                blackbox_log(log_source<T>::text, "-", log_level::error, "Unknown TransferPlan value: %s",
                             name.toUtf8().constData());
        }
    }
    if (settings.contains(QLatin1String("MonMode"))) {
        const QJsonValue value = settings.value(QLatin1String("MonMode"));
        if (value.isDouble()) {
            record.MonMode = value.toInt();
        } else {
            text_form = true;
            const QString name = value.toString();
            const int index = mon_mode_names.indexOf(name);
            // As with TransferPlan, an unknown name leaves 0, here "TCP", and reading continues.
            if (index >= 0)
                record.MonMode = index;
            else
                blackbox_log(log_source<T>::text, "-", log_level::error, "Unknown MonMode value: %s",
                             name.toUtf8().constData());
        }
    }

    record.HostIP = address_from_json(settings.value(QLatin1String("HostIP")));
    record.Submask = address_from_json(settings.value(QLatin1String("Submask")));
    record.GateWay = address_from_json(settings.value(QLatin1String("GateWay")));
    json_value_to_buffer(settings.value(QLatin1String("HostName")), record.HostName, sizeof record.HostName);
    // A missing member, or one that is not a number, gives 0 instead of failing the read.
    record.HttpPort = settings.value(QLatin1String("HttpPort")).toInt();
    record.MaxBps = settings.value(QLatin1String("MaxBps")).toInt();
    record.TCPMaxConn = settings.value(QLatin1String("TCPMaxConn")).toInt();
    record.SSLPort = settings.value(QLatin1String("SSLPort")).toInt();
    record.TCPPort = settings.value(QLatin1String("TCPPort")).toInt();
    record.UDPPort = settings.value(QLatin1String("UDPPort")).toInt();

    // Both a JSON boolean and a number are accepted, and the record gets exactly 0 or 1.
    const QJsonValue high_speed = settings.value(QLatin1String("UseHSDownLoad"));
    if (high_speed.isBool())
        record.UseHSDownLoad = high_speed.toBool() ? 1 : 0;
    else
        record.UseHSDownLoad = high_speed.toInt() != 0 ? 1 : 0;

    json_value_to_buffer(settings.value(QLatin1String("MAC")), record.MAC, sizeof record.MAC);
    text_numbers = text_form;
    return true;
}

// The template body is visible only in this source file, so these instantiations are what lets
// other sources link against either version.
template bool dvr_networking::common_json_to_netcommon_X<SDK_CONFIG_NET_COMMON_V2>(const QString&,
                                                                                   SDK_CONFIG_NET_COMMON_V2&,
                                                                                   QJsonDocument&, bool&);
template bool dvr_networking::common_json_to_netcommon_X<SDK_CONFIG_NET_COMMON_V3>(const QString&,
                                                                                   SDK_CONFIG_NET_COMMON_V3&,
                                                                                   QJsonDocument&, bool&);

bool dvr_networking::json_to_netcommon(const QString& text, SDK_CONFIG_NET_COMMON_V2& record, bool& text_numbers)
{
    QJsonDocument document;
    if (!common_json_to_netcommon_X(text, record, document, text_numbers))
        return false;
    QJsonObject settings;
    // The result can be ignored: the template has just found the settings object in this same
    // document.
    net_common_object(document, settings);
    json_value_to_buffer(settings.value(QLatin1String("SN")), record.SN, sizeof record.SN);
    return true;
}

bool dvr_networking::json_to_netcommon_v3(const QString& text, SDK_CONFIG_NET_COMMON_V3& record, bool& text_numbers)
{
    QJsonDocument document;
    if (!common_json_to_netcommon_X(text, record, document, text_numbers))
        return false;
    QJsonObject settings;
    net_common_object(document, settings);
    // These credentials exist only in the V3 layout, which in turn has no SN.
    json_value_to_buffer(settings.value(QLatin1String("Username")), record.Username, sizeof record.Username);
    json_value_to_buffer(settings.value(QLatin1String("Password")), record.Password, sizeof record.Password);
    return true;
}

// Builds the text from the record alone: SN is not written, and JSON members the record does not
// hold are not carried over. It has no failure path.
bool dvr_networking::net_common_to_json(const SDK_CONFIG_NET_COMMON_V2& record, bool mon_mode_as_text, QString& text)
{
    QJsonObject settings;
    // Always written as a name, even if the device sent a number. A value outside the list, such
    // as 7, becomes "Quality".
    settings.insert(QLatin1String("TransferPlan"),
                    name_or(transfer_plan_names, record.TransferPlan, QStringLiteral("Quality")));
    settings.insert(QLatin1String("HostIP"), address_to_json(record.HostIP));
    settings.insert(QLatin1String("Submask"), address_to_json(record.Submask));
    settings.insert(QLatin1String("GateWay"), address_to_json(record.GateWay));
    settings.insert(QLatin1String("HostName"), fixed_field_text(record.HostName));
    settings.insert(QLatin1String("HttpPort"), record.HttpPort);
    settings.insert(QLatin1String("MaxBps"), record.MaxBps);
    settings.insert(QLatin1String("TCPMaxConn"), record.TCPMaxConn);
    settings.insert(QLatin1String("SSLPort"), record.SSLPort);
    settings.insert(QLatin1String("TCPPort"), record.TCPPort);
    settings.insert(QLatin1String("UDPPort"), record.UDPPort);
    // The numeric form passes an out-of-range value through unchanged, while the text form
    // replaces it with "TCP".
    if (mon_mode_as_text)
        settings.insert(QLatin1String("MonMode"), name_or(mon_mode_names, record.MonMode, QStringLiteral("TCP")));
    else
        settings.insert(QLatin1String("MonMode"), record.MonMode);
    settings.insert(QLatin1String("UseHSDownLoad"), record.UseHSDownLoad != 0);
    settings.insert(QLatin1String("MAC"), fixed_field_text(record.MAC));

    QJsonObject root;
    // The root object names the configuration in "Name" and holds the settings under a key of that
    // same name.
    root.insert(QLatin1String("Name"), net_common_key);
    root.insert(net_common_key, settings);
    text = QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
    return true;
}

// Zero-fills the buffer, then copies at most size bytes of UTF-8. Text that fills the whole field
// leaves no terminator, so whoever reads it must stop at the field size.
void dvr_networking::json_value_to_buffer(const QJsonValue& value, char* buffer, std::size_t size)
{
    std::memset(buffer, 0, size);
    if (value.isNull())
        return;
    const QByteArray bytes = value.toString().toUtf8();
    std::memcpy(buffer, bytes.constData(), std::min(size, static_cast<std::size_t>(bytes.size())));
}
