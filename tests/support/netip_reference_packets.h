// The table of NETIP reference packets (tests/fixtures/netip/reference_packets.json) that every
// NETIP codec of the project must encode and decode byte for byte; each codec's tests read it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

namespace netip_reference {

struct packet {
    QString name;
    quint8 head = 0;
    quint8 version = 0;
    quint8 reserved1 = 0;
    quint8 reserved2 = 0;
    quint32 session = 0;
    quint32 sequence = 0;
    quint8 channel = 0;
    quint8 end_flag = 0;
    quint16 message_id = 0;
    QByteArray payload;
    QByteArray wire;  // the 20 header bytes followed by the payload
};

// The whole table. A missing file, a field out of its range or a header whose length field
// disagrees with the payload fails the calling test and gives an empty table.
std::vector<packet> packets();

// Whether a codec that always writes head 0xFF and zero reserved, channel and end-flag bytes
// (as the stand-in library does) can produce this packet.
bool plain_header(const packet& p);

}  // namespace netip_reference
