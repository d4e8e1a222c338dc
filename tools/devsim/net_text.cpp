/*
 * Builds the JSON text with which a device describes its network settings, along with the value
 * forms used in it. search_answer_text() adds the serial, user and password hash to the given
 * settings, then chooses a well-formed, unusual or broken format by variant name. The address,
 * hash and number helpers supply single values and keep no state between calls.
 */
#include "net_text.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace devsim {

QString address_hex(const QHostAddress& address)
{
    const quint32 v = address.toIPv4Address();  // first octet in the most significant byte
    const quint32 swapped = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
    return QString::asprintf("0x%08X", swapped);
}

// Undoes address_hex(). The prefix is optional and leading zeros may be missing: "100007F" gives
// 127.0.0.1. Text that is no 32-bit hex number gives a null address.
QHostAddress address_from_hex(const QString& text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    bool ok = false;
    const quint32 v = t.toUInt(&ok, 16);
    if (!ok || t.isEmpty())
        return {};
    const quint32 swapped = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
    return QHostAddress(swapped);
}

// Folds the 16 digest bytes into eight characters, one per pair: the sum modulo 62 picks from 0-9,
// A-Z, a-z in that order. Bytes 200 and 100 sum to 300, which leaves 52 and gives 'q'. The casts
// to quint8 keep a signed char from making the sum negative.
QString password_hash(const QString& password)
{
    const QByteArray d = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5);
    QString out;
    for (int i = 0; i < 8; ++i) {
        const int v = (quint8(d[2 * i]) + quint8(d[2 * i + 1])) % 62;
        if (v < 10)
            out.append(QChar('0' + v));
        else if (v < 36)
            out.append(QChar('A' + v - 10));
        else
            out.append(QChar('a' + v - 36));
    }
    return out;
}

// Ignores case and separators, so "00:12:AB" matches "0012.ab". An empty `a` matches nothing, not
// even another empty text.
bool same_mac(const QString& a, const QString& b)
{
    auto norm = [](QString s) {
        s.remove(QLatin1Char(':')).remove(QLatin1Char('-')).remove(QLatin1Char('.'));
        return s.toLower();
    };
    return !a.isEmpty() && norm(a) == norm(b);
}

namespace {

// Writes the answer the way many devices format it: " : " separators and some numbers with
// leading zeros, always directly followed by a comma.
QByteArray leading_zero_text(const QJsonObject& nc)
{
    // Put together by hand because QJsonDocument cannot write numbers with leading zeros.
    QStringList members;
    auto text_member = [&](const char* key) {
        // One arg() call takes both strings, so a "%1" inside a value is not replaced in turn.
        members << QStringLiteral("\"%1\" : \"%2\"").arg(QLatin1String(key), nc.value(QLatin1String(key)).toString());
    };
    auto number_member = [&](const char* key, int width) {
        const int v = nc.value(QLatin1String(key)).toInt();
        // The width is a minimum: 34567 at width 6 becomes 034567, and longer numbers are not cut.
        members << QStringLiteral("\"%1\" : %2").arg(QLatin1String(key)).arg(v, width, 10, QLatin1Char('0'));
    };
    // These two are fixed text and ignore any such members in `nc`.
    members << QStringLiteral("\"ChannelNum\" : 01") << QStringLiteral("\"DeviceType\" : 00");
    text_member("GateWay");
    text_member("HostIP");
    text_member("HostName");
    number_member("HttpPort", 4);
    text_member("MAC");
    number_member("MaxBps", 3);
    text_member("MonMode");
    text_member("Password");
    text_member("SN");
    number_member("SSLPort", 4);
    text_member("Submask");
    number_member("TCPMaxConn", 3);
    number_member("TCPPort", 6);
    text_member("TransferPlan");
    number_member("UDPPort", 6);
    members << QStringLiteral("\"UseHSDownLoad\" : %1")
                   .arg(nc.value(QLatin1String("UseHSDownLoad")).toBool() ? "true" : "false");
    text_member("Username");
    const QString text =
        QStringLiteral("{ \"NetWork.NetCommon\" : { %1 }, \"Ret\" : 100, \"SessionID\" : \"0x00000000\" }")
            .arg(members.join(QLatin1String(", ")));
    return text.toUtf8();
}

int plan_number(const QJsonValue& v)
{
    if (v.isDouble())
        return v.toInt();
    const QStringList names{"AutoAdapt", "Quality", "Fluency", "Transmission"};
    // The position in the list is the number, so "Quality" gives 1. An unknown name is found at
    // -1, which max() lifts to 0.
    return std::max(0, int(names.indexOf(v.toString())));
}

int mode_number(const QJsonValue& v)
{
    if (v.isDouble())
        return v.toInt();
    const QStringList names{"TCP", "UDP", "MCAST"};
    return std::max(0, int(names.indexOf(v.toString())));
}

}  // namespace

// A variant without a branch of its own gives compact JSON with a closing NUL.
QByteArray search_answer_text(const QJsonObject& net_common, const QString& serial, const QString& user,
                              const QString& password, const QString& variant)
{
    QJsonObject nc = net_common;
    nc.insert(QStringLiteral("SN"), variant == QLatin1String("no_serial") ? QString() : serial);
    const bool anonymous = variant == QLatin1String("no_credentials");
    nc.insert(QStringLiteral("Username"), anonymous ? QString() : user);
    // Devices hand out the stored hash, never the password itself.
    nc.insert(QStringLiteral("Password"), anonymous ? QString() : password_hash(password));

    if (variant == QLatin1String("short"))
        return QByteArrayLiteral("{\"Ret\":100}") + '\0';
    if (variant == QLatin1String("malformed")) {
        // HostIP and HostName come out whole, but the MAC value is a run of 100 bare letters and
        // the braces never close, so a JSON parser must reject the text.
        QByteArray bad = "{\"NetWork.NetCommon\":{\"HostIP\":\"" + nc.value("HostIP").toString().toUtf8() +
            "\",\"HostName\":\"" + nc.value("HostName").toString().toUtf8() + "\",\"MAC\":";
        bad.append(QByteArray(100, 'x'));
        return bad + '\0';
    }
    if (variant == QLatin1String("leading_zeros"))
        return leading_zero_text(nc) + '\0';
    if (variant == QLatin1String("numbers")) {
        nc.insert(QStringLiteral("MonMode"), mode_number(nc.value("MonMode")));
        nc.insert(QStringLiteral("TransferPlan"), plan_number(nc.value("TransferPlan")));
        for (const char* key : {"HostIP", "Submask", "GateWay"}) {
            const QHostAddress a = address_from_hex(nc.value(QLatin1String(key)).toString());
            // Drops the prefix and leading zeros: "0x0A01A8C0" becomes "a01a8c0". The lookahead
            // keeps one character, so an all-zero address stays "0" and does not vanish.
            nc.insert(QLatin1String(key), address_hex(a).mid(2).toLower().remove(QRegularExpression("^0+(?=.)")));
        }
    }
    QJsonObject root{{"NetWork.NetCommon", nc}, {"Ret", 100}, {"SessionID", "0x00000000"}};
    QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
    if (variant != QLatin1String("no_nul"))
        text.append('\0');
    return text;
}

}  // namespace devsim
