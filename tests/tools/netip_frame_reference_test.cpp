// devsim's framing and the tests' raw helper against the shared table of reference packets.
#include "devsim/frame.h"
#include "support/netip_reference_packets.h"
#include "tools/netip_raw.h"

#include <gtest/gtest.h>

TEST(devsim_frame_reference, encodes_every_reference_packet_byte_for_byte)
{
    const auto table = netip_reference::packets();
    // The fatal assertion stops the test on an empty table; otherwise the loop would run zero
    // times and the test would pass without checking anything.
    ASSERT_FALSE(table.empty());
    for (const auto& r : table) {
        // EXPECT failures don't stop the loop, so the trace is what ties each one to its packet.
        SCOPED_TRACE(r.name.toStdString());
        devsim::header h;
        h.head = r.head;
        h.version = r.version;
        h.reserved1 = r.reserved1;
        h.reserved2 = r.reserved2;
        h.session = r.session;
        h.sequence = r.sequence;
        h.channel = r.channel;
        h.end_flag = r.end_flag;
        h.id = r.message_id;
        // The filler matches no reference payload's size, so a length left untouched would show up
        // in the byte comparison below.
        h.length = 0xDEADBEEF;  // make_message sets it from the payload
        EXPECT_EQ(devsim::make_message(h, r.payload).toHex(), r.wire.toHex());
    }
}

TEST(devsim_frame_reference, decodes_every_reference_header_to_its_fields)
{
    const auto table = netip_reference::packets();
    ASSERT_FALSE(table.empty());
    for (const auto& r : table) {
        SCOPED_TRACE(r.name.toStdString());
        // Only a pointer is passed, with no size, so every wire entry in the table must hold at
        // least a full header.
        const devsim::header h = devsim::decode_header(r.wire.constData());
        EXPECT_EQ(h.head, r.head);
        EXPECT_EQ(h.version, r.version);
        EXPECT_EQ(h.reserved1, r.reserved1);
        EXPECT_EQ(h.reserved2, r.reserved2);
        EXPECT_EQ(h.session, r.session);
        EXPECT_EQ(h.sequence, r.sequence);
        EXPECT_EQ(h.channel, r.channel);
        EXPECT_EQ(h.end_flag, r.end_flag);
        EXPECT_EQ(h.id, r.message_id);
        EXPECT_EQ(h.length, quint32(r.payload.size()));
        // Round trip: the decoded fields, length included, must encode back to the same bytes.
        // left() cuts off the payload, which encode_header isn't given.
        EXPECT_EQ(devsim::encode_header(h).toHex(), r.wire.left(devsim::header_size).toHex());
    }
}

// The raw helper writes no reserved or channel bytes and reads no reserved bytes: it encodes
// what it can express and decodes every field it has.
TEST(raw_helper_reference, encodes_and_decodes_every_reference_packet_it_can_express)
{
    const auto table = netip_reference::packets();
    ASSERT_FALSE(table.empty());
    int encoded = 0;
    for (const auto& r : table) {
        SCOPED_TRACE(r.name.toStdString());
        // A packet with any of these fields non-zero skips only the encoding check; it is still
        // parsed below.
        if (r.reserved1 == 0 && r.reserved2 == 0 && r.channel == 0) {
            const QByteArray bytes = tools_tests::raw_header(r.message_id, quint32(r.payload.size()), r.session,
                                                             r.sequence, r.end_flag, r.version, r.head) +
                r.payload;
            EXPECT_EQ(bytes.toHex(), r.wire.toHex());
            ++encoded;
        }
        const tools_tests::raw_message m = tools_tests::parse_raw(r.wire);
        EXPECT_EQ(m.head, r.head);
        EXPECT_EQ(m.version, r.version);
        EXPECT_EQ(m.session, r.session);
        EXPECT_EQ(m.sequence, r.sequence);
        EXPECT_EQ(m.channel, r.channel);
        EXPECT_EQ(m.end, r.end_flag);
        EXPECT_EQ(m.id, r.message_id);
        EXPECT_EQ(m.length, quint32(r.payload.size()));
        EXPECT_EQ(m.payload, r.payload);
    }
    // Keeps the filter above from quietly skipping too much: with six expressible packets this
    // fails, while adding packets to the table never breaks it.
    EXPECT_GE(encoded, 7);
}
