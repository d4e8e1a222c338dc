/*
 * Turns the JSON table into packets, checking every entry on the way. A problem is recorded as a
 * non-fatal test failure and the result is an empty vector, so the calling test goes on running
 * and must cope with no packets. The wire bytes join the table's own header text to the payload
 * built here; they are not assembled from the parsed fields.
 */
#include "support/netip_reference_packets.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace netip_reference {

namespace {

const char* const table_path = TAVRINE_TEST_FIXTURES "/netip/reference_packets.json";

// A whole number in [0, max] or nothing; `ok` is cleared otherwise.
quint32 number(const QJsonObject& o, const char* key, quint32 max, bool& ok)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // A missing or non-numeric value becomes -1 and is refused below.
    const double d = v.toDouble(-1);
    // The range is checked before the cast, as converting an out-of-range double is undefined. The
    // round trip refuses fractions: 1.5 becomes 1, which differs.
    if (!v.isDouble() || d < 0 || d > max || d != static_cast<double>(static_cast<quint32>(d))) {
        ADD_FAILURE() << table_path << ": " << o.value("name").toString().toStdString() << ": " << key
                      << " is not a whole number up to " << max;
        ok = false;
        return 0;
    }
    return static_cast<quint32>(d);
}

quint32 le32(const QByteArray& b, int at)
{
    // Going through quint8 stops a byte of 0x80 or more from being sign-extended over the higher
    // bytes. The caller must make sure that at + 3 is inside the array.
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
        quint32(quint8(b[at + 3])) << 24;
}

}  // namespace

std::vector<packet> packets()
{
    QFile file(QString::fromUtf8(table_path));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << table_path;
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonArray entries = doc.object().value("packets").toArray();
    // A document without a "packets" array ends up here too, as an empty list.
    if (error.error != QJsonParseError::NoError || entries.isEmpty()) {
        ADD_FAILURE() << table_path << ": no packets (" << error.errorString().toStdString() << ")";
        return {};
    }
    std::vector<packet> out;
    for (const QJsonValue& entry : entries) {
        const QJsonObject o = entry.toObject();
        // Shared by all fields of the entry, so every bad number is reported before the entry is
        // refused.
        bool ok = true;
        packet p;
        p.name = o.value("name").toString();
        p.head = quint8(number(o, "head", 0xFF, ok));
        p.version = quint8(number(o, "version", 0xFF, ok));
        p.reserved1 = quint8(number(o, "reserved1", 0xFF, ok));
        p.reserved2 = quint8(number(o, "reserved2", 0xFF, ok));
        p.session = number(o, "session", 0xFFFFFFFF, ok);
        p.sequence = number(o, "sequence", 0xFFFFFFFF, ok);
        p.channel = quint8(number(o, "channel", 0xFF, ok));
        p.end_flag = quint8(number(o, "end_flag", 0xFF, ok));
        p.message_id = quint16(number(o, "message_id", 0xFFFF, ok));
        // The payload is text, then hex, then the repeated unit; an absent part adds nothing.
        p.payload = o.value("payload_text").toString().toUtf8();
        p.payload += QByteArray::fromHex(o.value("payload_hex").toString().toLatin1());
        const QJsonObject repeat = o.value("payload_repeat").toObject();
        if (!repeat.isEmpty()) {
            const QByteArray unit = QByteArray::fromHex(repeat.value("hex").toString().toLatin1());
            const int size = int(number(repeat, "size", 0x100000, ok));
            // One copy more than the quotient covers the remainder, then the excess is cut: 3
            // bytes up to size 10 gives 4 copies, 12 bytes, cut to 10. An empty unit would divide
            // by zero.
            if (!unit.isEmpty())
                p.payload += unit.repeated(size / unit.size() + 1).left(size);
        }
        const QByteArray header = QByteArray::fromHex(o.value("header").toString().toLatin1());
        // The size test must come before le32, which reads bytes 16 to 19.
        if (p.name.isEmpty() || header.size() != 20 || le32(header, 16) != quint32(p.payload.size())) {
            ADD_FAILURE() << table_path << ": entry \"" << p.name.toStdString()
                          << "\" needs a name and 20 header bytes whose length field is the payload's size";
            ok = false;
        }
        if (!ok)
            return {};
        p.wire = header + p.payload;
        out.push_back(p);
    }
    return out;
}

bool plain_header(const packet& p)
{
    return p.head == 0xFF && p.reserved1 == 0 && p.reserved2 == 0 && p.channel == 0 && p.end_flag == 0;
}

}  // namespace netip_reference
