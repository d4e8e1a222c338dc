// The device side's own NETIP framing: the 20-byte header and the replies a device sends.
// Kept apart from the tool's packet code on purpose, so that a shared mistake cannot pass both.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QtGlobal>

namespace devsim {

constexpr int header_size = 20;
// What a device accepts in one message; larger announcements are treated as a broken peer.
constexpr quint32 max_payload = 0x8000;
// A talk block (1432) says its length in 16 bits after an 8-byte unit header.
constexpr quint32 max_talk_block = 8 + 0xFFFF;

struct header {
    quint8 head = 0xFF;
    quint8 version = 1;
    quint8 reserved1 = 0;
    quint8 reserved2 = 0;
    quint32 session = 0;
    quint32 sequence = 0;
    quint8 channel = 0;
    quint8 end_flag = 0;
    quint16 id = 0;
    quint32 length = 0;
};

// `bytes` must hold at least header_size bytes.
header decode_header(const char* bytes);
QByteArray encode_header(const header& h);

// A whole message: the header (with its length set to the payload's size) and the payload.
QByteArray make_message(header h, const QByteArray& payload);

// A reply body as devices write it: compact JSON followed by one NUL.
QByteArray json_body(const QJsonObject& body);

// The text of a request body: the payload up to its first NUL.
QByteArray body_text(const QByteArray& payload);

QString session_text(quint32 session);

}  // namespace devsim
