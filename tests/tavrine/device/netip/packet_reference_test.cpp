// The tool's packet against the shared table of reference packets.
#include "device/netip/packet.h"
#include "support/netip_reference_packets.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Gives an empty array when serialize refuses, so the hex comparison in the caller fails with the
// packet's name in the trace instead of comparing a half-written buffer.
QByteArray serialized_bytes(const netip::packet& p)
{
    std::vector<char> out(netip::packet::header_size + p.length());
    std::size_t size = out.size();
    if (!p.serialize(out.data(), size))
        return {};
    // serialize has set size to the number of bytes it wrote, and that count, not the buffer's own
    // size, decides how much is compared.
    return QByteArray(out.data(), int(size));
}

}  // namespace

TEST(packet_reference, encodes_every_reference_packet_byte_for_byte)
{
    const auto table = netip_reference::packets();
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(table.empty());
    for (const auto& r : table) {
        SCOPED_TRACE(r.name.toStdString());
        // The constructor takes the id and the payload and derives the length from it; the fields
        // it fills with defaults are then overwritten from the table.
        netip::packet p(r.message_id, r.payload.constData(), std::size_t(r.payload.size()));
        p.head = r.head;
        p.version = r.version;
        p.reserved1 = r.reserved1;
        p.reserved2 = r.reserved2;
        p.session_id = r.session;
        p.sequence = r.sequence;
        p.channel = r.channel;
        p.end_flag = r.end_flag;
        EXPECT_EQ(serialized_bytes(p).toHex(), r.wire.toHex());
    }
}

TEST(packet_reference, decodes_every_reference_packet_to_its_fields_and_payload)
{
    const auto table = netip_reference::packets();
    ASSERT_FALSE(table.empty());
    for (const auto& r : table) {
        SCOPED_TRACE(r.name.toStdString());
        EXPECT_EQ(netip::packet::peek_payload_length(r.wire.constData(), std::size_t(r.wire.size())),
                  std::uint32_t(r.payload.size()));
        netip::packet p;
        ASSERT_TRUE(p.parse(r.wire.constData(), std::size_t(r.wire.size())));
        EXPECT_EQ(p.head, r.head);
        EXPECT_EQ(p.version, r.version);
        EXPECT_EQ(p.reserved1, r.reserved1);
        EXPECT_EQ(p.reserved2, r.reserved2);
        EXPECT_EQ(p.session_id, r.session);
        EXPECT_EQ(p.sequence, r.sequence);
        EXPECT_EQ(p.channel, r.channel);
        EXPECT_EQ(p.end_flag, r.end_flag);
        EXPECT_EQ(p.message_id, r.message_id);
        // An empty payload comes back as a null pointer, which QByteArray turns into a null array
        // that still compares equal to an empty one.
        EXPECT_EQ(QByteArray(p.payload(), int(p.length())), r.payload);
        EXPECT_EQ(serialized_bytes(p).toHex(), r.wire.toHex());
    }
}
