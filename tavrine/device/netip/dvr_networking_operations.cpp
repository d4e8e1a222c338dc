// The device operations of dvr_networking, built on its transactions.
#include "device/netip/dvr_networking.h"

#include "device/netip/messages.h"
#include "model/json/outside_json.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <vector>

namespace {

// The chunk count, the read offsets and the payload size of an upload message all derive from this
// one value, so they have to change together.
constexpr std::uint32_t chunk_size = netip::packet::max_payload;

QJsonDocument named(const QString& name)
{
    return QJsonDocument(QJsonObject{{"Name", name}});
}

// The value sits under a member called like the request itself: named("OPMachine", action) gives
// {"Name":"OPMachine","OPMachine":action}.
QJsonDocument named(const QString& name, const QJsonValue& value)
{
    return QJsonDocument(QJsonObject{{"Name", name}, {name, value}});
}

// Progress of the device-side install is a percentage; anything else but the final 515 is
// one of the device's failure codes (512 "did not start", 514, ...).
bool is_progress(std::uint16_t code)
{
    return code <= 100;
}

}  // namespace

// Bit n of section_mask selects sections[n], so the order of the names is part of the interface. A
// mask of 0x5 sends General and Record as true and the other eight as false; bits from 10 up are
// ignored. The reply wait is the short reset_reply_ms, since silence counts as success here.
bool dvr_networking::reset_configuration(unsigned section_mask)
{
    static const char* const sections[] = {"General", "Encode",  "Record",  "NetServer", "NetCommon",
                                           "Alarm",   "CommPtz", "Account", "Preview",   "CameraPARAM"};
    QJsonObject flags;
    for (unsigned bit = 0; bit < 10; ++bit)
        flags.insert(sections[bit], (section_mask & (1u << bit)) != 0);
    netip::packet request = make_request(netip::message::system_manager_request, named("OPDefaultConfig", flags));
    if (request.bad_head())
        return false;
    int code = 0;
    // A device that resets without answering in time, or drops the link, has done it.
    return transact_ok(request, nullptr, nullptr, &code, timeouts_.reset_reply_ms) || code == -2;
}

// text is assigned only after the device has accepted the request, so a failed read leaves the
// caller's string as it was.
bool dvr_networking::read_configuration(const QString& name, QString& text)
{
    netip::packet request = make_request(netip::message::config_get_request, named(name));
    if (request.bad_head())
        return false;
    netip::packet reply;
    if (!transact_ok(request, &reply)) {
        TAVRINE_LOG(log_level::error, "Failed to execute the request");
        return false;
    }
    const char* payload = reply.payload();
    std::size_t size = 0;
    // The bound on length comes first, so a payload without a NUL is not read past its end.
    while (size < reply.length() && payload[size] != '\0')
        ++size;
    text = QString::fromUtf8(payload, static_cast<int>(size));
    return true;
}

// The JSON arrives as finished text, so the packet is built from its UTF-8 bytes directly instead
// of through make_request, which takes a document.
bool dvr_networking::write_configuration(const QString& json)
{
    const QByteArray bytes = json.toUtf8();
    netip::packet request(netip::message::config_set_request, bytes.constData(),
                          static_cast<std::size_t>(bytes.size()));
    if (request.bad_head()) {
        TAVRINE_LOG(log_level::error, "Failed to assign the data");
        return false;
    }
    if (!transact_ok(request)) {
        TAVRINE_LOG(log_level::error, "Failed to execute");
        return false;
    }
    return true;
}

bool dvr_networking::get_net_common(SDK_CONFIG_NET_COMMON_V2& record)
{
    QString text;
    // json_to_netcommon requires this output, but nothing here depends on which form the device
    // used.
    bool text_numbers = false;
    return read_configuration(QStringLiteral("NetWork.NetCommon"), text) &&
        json_to_netcommon(text, record, text_numbers);
}

bool dvr_networking::set_net_common(const SDK_CONFIG_NET_COMMON_V2& record)
{
    QString json;
    net_common_to_json(record, true, json);
    return write_configuration(json);
}

bool dvr_networking::get_location(location_settings& record)
{
    QString text;
    return read_configuration(QStringLiteral("General.Location"), text) && json_to_location(text, record);
}

// Pass a record that came from get_location and was then changed: its unlisted member holds the
// texts the lists do not know, and location_to_json needs them to send those settings back
// unaltered.
bool dvr_networking::set_location(const location_settings& record)
{
    QString json;
    location_to_json(record, json);
    return write_configuration(json);
}

// The file's bytes go out unchanged as the body of a single message, so a file too large for one
// packet is turned down before anything is sent.
bool dvr_networking::import_configuration(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        TAVRINE_LOG(log_level::error, "Failed to open the file \"%s\"", path.toUtf8().constData());
        return false;
    }
    const QByteArray content = file.readAll();
    netip::packet request(netip::message::config_import_request, content.constData(),
                          static_cast<std::size_t>(content.size()));
    if (request.bad_head()) {
        log_error(QStringLiteral("Could not assign the data"));
        return false;
    }
    bool ok = false;
    try {
        // Success is need_reboot here, not the usual ok, so transact_ok does not fit. Plain
        // transact throws int codes, which must be caught because device operations promise not to
        // throw.
        ok = transact(request, netip::ret::need_reboot);
    } catch (int) {
        ok = false;
    }
    if (!ok)
        log_error(QStringLiteral("Could not execute the request"));
    return ok;
}

// Unlike reset_configuration, this counts a missing reply as a failure: the device has to
// acknowledge the request.
bool dvr_networking::reboot()
{
    netip::packet request =
        make_request(netip::message::system_manager_request, named("OPMachine", QJsonObject{{"Action", "Reboot"}}));
    if (request.bad_head())
        return false;
    if (!transact_ok(request)) {
        TAVRINE_LOG(log_level::error, "No valid answer found");
        return false;
    }
    return true;
}

bool dvr_networking::parse_system_info(const QByteArray& payload, QString& serial, QString& hardware, QString& version,
                                       QString& build_time)
{
    // The last byte is taken to be the terminating NUL and dropped. An empty payload needs its own
    // case, because a size of -1 would make fromUtf8 look for a terminator by itself.
    const QString text = QString::fromUtf8(payload.constData(), payload.isEmpty() ? 0 : payload.size() - 1);
    if (text.isEmpty())
        return false;
    const QJsonDocument document = json::from_outside(text.toUtf8());
    if (!document.isObject())
        return false;
    const QJsonValue info = document.object().value(QStringLiteral("SystemInfo"));
    if (!info.isObject())
        return false;
    const QJsonObject object = info.toObject();
    static const char* const members[] = {"SerialNo", "HardWare", "SoftWareVersion", "BuildTime"};
    // All members are checked before the first output is assigned; that is what keeps the outputs
    // untouched on failure. Only presence is tested, so a member that is not text comes out as an
    // empty string.
    for (const char* member : members)
        if (!object.contains(member))
            return false;
    serial = object.value("SerialNo").toString();
    hardware = object.value("HardWare").toString();
    version = object.value("SoftWareVersion").toString();
    build_time = object.value("BuildTime").toString();
    return true;
}

bool dvr_networking::system_info(QString& serial, QString& hardware, QString& version, QString& build_time)
{
    netip::packet request = make_request(netip::message::system_info_request, named("SystemInfo"));
    if (request.bad_head())
        return false;
    netip::packet reply;
    if (!transact_ok(request, &reply))
        return false;
    // The payload is handed over with its terminator, since parse_system_info removes the last
    // byte itself.
    if (parse_system_info(QByteArray(reply.payload(), static_cast<int>(reply.length())), serial, hardware, version,
                          build_time))
        return true;
    note_cause(tr("the answer holds no system data"));
    return false;
}

// Sends one setting for all four interface names in a single request; any nonzero enable goes out
// as true.
bool dvr_networking::set_dhcp(int enable)
{
    QJsonArray interfaces;
    for (const char* name : {"eth0", "eth1", "eth2", "eth3"})
        interfaces.append(QJsonObject{{"Enable", enable != 0}, {"Interface", name}});
    netip::packet request =
        make_request(netip::message::config_set_request,
                     QJsonDocument(QJsonObject{{"Name", "NetWork.DHCP"}, {"NetWork.NetDHCP", interfaces}}));
    if (request.bad_head())
        return false;
    return transact_ok(request);
}

// Sends one piece of the image and waits for the device to accept it, so a single chunk is under
// way at a time. n counts from 1, while offset and sequence count from 0: n = 3 reads from 2 *
// chunk_size and goes out with sequence 2.
bool dvr_networking::send_upgrade_chunk(const read_data_fn& read_data, std::uint32_t n, netip::packet& chunk)
{
    // The supplier writes straight into the chunk's payload, which keeps its buffer from one
    // chunk to the next.
    chunk.resize_payload(chunk_size);
    // Goes in as the room in the buffer and comes back as the bytes supplied, which for the last
    // chunk may be fewer.
    std::uint64_t length = chunk_size;
    // n - 1 is widened to 64 bits before the multiplication; a 32-bit product would wrap for
    // offsets of 4 GiB and more.
    if (!read_data(chunk.payload(), std::uint64_t{n - 1} * chunk_size, length)) {
        TAVRINE_LOG(log_level::error, "Данные не предоставлены, неожиданный конец файла?..");
        return false;
    }
    // A supplier that claims more than the buffer holds cannot be sent from it.
    if (length > chunk_size || !chunk.resize_payload(static_cast<std::size_t>(length))) {
        TAVRINE_LOG(log_level::error, "Невозможно назначить данные для буфера");
        return false;
    }
    chunk.message_id = netip::message::upgrade_data;
    chunk.session_id = session_id_;
    chunk.sequence = n - 1;
    if (!transact_ok(chunk)) {
        TAVRINE_LOG(log_level::error, "Невозможно выполнить задачу для пакета");
        return false;
    }
    return true;
}

// Runs the upgrade in fixed stages: the start request, the size query, the chunks one after
// another, the end marker, the device's verdict on the image, then its install progress. The first
// two stages use transact_ok, which turns thrown codes into false; from the end marker on, send
// and read_reply are called directly and need the try block. report_progress runs on the calling
// thread, first for sending and then for upgrading, each with percentages.
bool dvr_networking::upgrade_firmware(const read_data_fn& read_data, const report_progress_fn& report_progress)
{
    netip::packet start = make_request(netip::message::upgrade_request,
                                       named("OPSystemUpgrade", QJsonObject{{"Action", "Start"}, {"Type", "System"}}));
    if (start.bad_head() || !transact_ok(start))
        return false;

    std::uint64_t size = 0;
    read_data(nullptr, 0, size);
    // Rounds up so that a partial last chunk counts: chunk_size bytes make one chunk, chunk_size +
    // 1 bytes make two.
    const std::uint64_t chunks = (size + chunk_size - 1) / chunk_size;
    // Sequence numbers are 32-bit on the wire.
    if (chunks > 0xFFFFFFFFull) {
        TAVRINE_LOG(log_level::error, "Firmware of %llu bytes is too large to send",
                    static_cast<unsigned long long>(size));
        return false;
    }

    report_progress(upgrade_task_progress_type::sending, 0);
    netip::packet chunk;
    for (std::uint64_t n = 1; n <= chunks; ++n) {
        if (!send_upgrade_chunk(read_data, static_cast<std::uint32_t>(n), chunk)) {
            // Where the upload stopped tells a dropped link from a device that refused the image.
            note_cause(tr("the upload stopped"));
            // Only finished chunks count: a failure at chunk 43 of 100 reads "at 42%". Both texts
            // go into one arg call, so a percent sign inside the cause is not taken for a
            // placeholder.
            failure_cause_ = tr("%1 at %2%").arg(failure_cause_, QString::number(100 * (n - 1) / chunks));
            return false;
        }
        report_progress(upgrade_task_progress_type::sending, static_cast<std::uint8_t>(100 * n / chunks));
    }

    netip::packet end_marker(netip::message::upgrade_data);
    end_marker.session_id = session_id_;
    // Continues the chunk numbering: three chunks carry 0, 1 and 2, and the marker carries 3. The
    // size check above guarantees that the number fits 32 bits.
    end_marker.sequence = static_cast<std::uint32_t>(chunks);
    end_marker.end_flag = 1;
    try {
        send(end_marker, 0);

        std::uint16_t id = 0;
        std::uint16_t ret = 0;
        QElapsedTimer waited;
        waited.start();
        // Other messages may still arrive before the verdict and are passed over. The clock is
        // looked at only after such a message; how long a silent device is waited for is up to
        // read_reply.
        for (;;) {
            read_reply(id, ret);
            if (id == netip::message::upgrade_data_response)
                break;
            if (waited.elapsed() > timeouts_.reply_ms) {
                TAVRINE_LOG(log_level::error, "Gave up waiting for %s",
                            netip::message_name(netip::message::upgrade_data_response).toUtf8().constData());
                note_cause(tr("the device did not take the image within %1 s").arg(timeouts_.reply_ms / 1000));
                return false;
            }
        }
        if (ret != netip::ret::ok) {
            note_cause(tr("the device refused the image: %1").arg(netip::ret_code_text(ret)));
            return false;
        }

        // Each progress message restarts the read's own wait, so a device that keeps reporting
        // and never finishes is ended by a bound on the whole install.
        QElapsedTimer installing;
        installing.start();
        for (;;) {
            // Tested between messages, so a read already under way can run past the bound. The
            // default of 15 minutes is reported as 900 s.
            if (installing.elapsed() > timeouts_.install_total_ms) {
                TAVRINE_LOG(log_level::error, "The device did not finish installing the firmware within %d s",
                            timeouts_.install_total_ms / 1000);
                note_cause(
                    tr("the device did not finish installing within %1 s").arg(timeouts_.install_total_ms / 1000));
                return false;
            }
            read_reply(id, ret);
            // Stricter than the loop above: once the image is accepted, any message other than
            // install progress ends the upgrade as failed.
            if (id != netip::message::upgrade_progress) {
                note_cause(tr("the device sent %1 instead of the install progress").arg(netip::message_name(id)));
                return false;
            }
            // Has to come before the is_progress test, which would take the final code for a
            // failure because it exceeds 100. A progress value of 100 does not end the loop; only
            // this code does.
            if (ret == netip::ret::upgrade_done) {
                report_progress(upgrade_task_progress_type::upgrading, 100);
                return true;
            }
            if (!is_progress(ret)) {
                TAVRINE_LOG(log_level::error, "Upgrade failed on the device: %s",
                            netip::ret_code_text(ret).toUtf8().constData());
                note_cause(tr("the install failed on the device: %1").arg(netip::ret_code_text(ret)));
                return false;
            }
            report_progress(upgrade_task_progress_type::upgrading, static_cast<std::uint8_t>(ret & 0xFF));
        }
    } catch (int) {
        // The link failed after the whole image was sent: while the device took it or installed it.
        failure_cause_ = tr("%1 after the upload").arg(failure_cause_);
        return false;
    }
}
