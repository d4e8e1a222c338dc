/*
 * Converts headers between the struct and their 20 bytes on the wire, and builds or trims the
 * payloads that follow. Numbers wider than a byte travel lowest byte first and are handled byte by
 * byte, so the host's byte order and alignment do not matter. decode_header() and encode_header()
 * must agree on every offset.
 */
#include "frame.h"

#include <QJsonDocument>

namespace devsim {

namespace {

quint32 read_u32(const char* p)
{
    // Plain char may be signed, and 0xFF would then widen to 0xFFFFFFFF. The bytes 00 80 00 00
    // give 32768.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

void put_u32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

header decode_header(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    header h;
    h.head = b[0];
    h.version = b[1];
    h.reserved1 = b[2];
    h.reserved2 = b[3];
    h.session = read_u32(bytes + 4);
    h.sequence = read_u32(bytes + 8);
    h.channel = b[12];
    h.end_flag = b[13];
    h.id = quint16(b[14] | b[15] << 8);
    h.length = read_u32(bytes + 16);
    return h;
}

QByteArray encode_header(const header& h)
{
    QByteArray out;
    out.reserve(header_size);
    out.append(char(h.head));
    out.append(char(h.version));
    out.append(char(h.reserved1));
    out.append(char(h.reserved2));
    put_u32(out, h.session);
    put_u32(out, h.sequence);
    out.append(char(h.channel));
    out.append(char(h.end_flag));
    out.append(char(h.id & 0xFF));
    out.append(char(h.id >> 8));
    put_u32(out, h.length);
    return out;
}

// The header is a copy, so the caller's length stays unchanged.
QByteArray make_message(header h, const QByteArray& payload)
{
    h.length = quint32(payload.size());
    return encode_header(h) + payload;
}

QByteArray json_body(const QJsonObject& body)
{
    QByteArray text = QJsonDocument(body).toJson(QJsonDocument::Compact);
    text.append('\0');
    return text;
}

QByteArray body_text(const QByteArray& payload)
{
    const int nul = payload.indexOf('\0');
    return nul < 0 ? payload : payload.left(nul);
}

QString session_text(quint32 session)
{
    return QString::asprintf("0x%08X", session);
}

}  // namespace devsim
