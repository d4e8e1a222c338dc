// The stand-in libraries' NETIP framing against the shared table of reference packets.
#include "platform/netip/netip_link.h"
#include "support/netip_reference_packets.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string bytes(const QByteArray& b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

// A connected pair of stream sockets, closed at the end of the test.
struct socket_pair {
    socket_pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~socket_pair()
    {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    int fd[2] = {-1, -1};
};

}  // namespace

// The libraries write head 0xFF and zero reserved bytes, so they encode the packets with such a
// header.
TEST(netip_link_reference, encodes_every_reference_packet_with_a_plain_header_byte_for_byte)
{
    const auto table = netip_reference::packets();
    ASSERT_FALSE(table.empty());
    int encoded = 0;
    for (const auto& r : table) {
        if (r.head != 0xFF || r.reserved1 != 0 || r.reserved2 != 0)
            continue;
        SCOPED_TRACE(r.name.toStdString());
        netip_link::header h;
        h.version = r.version;
        h.session = r.session;
        h.sequence = r.sequence;
        h.channel = r.channel;
        h.end_flag = r.end_flag;
        h.id = r.message_id;
        h.length = 0xDEADBEEF;  // encode takes it from the payload
        EXPECT_EQ(QByteArray::fromStdString(netip_link::encode(h, bytes(r.payload))).toHex(), r.wire.toHex());
        ++encoded;
    }
    EXPECT_GE(encoded, 7);
}

TEST(netip_link_reference, decodes_every_reference_header_to_its_fields)
{
    const auto table = netip_reference::packets();
    ASSERT_FALSE(table.empty());
    for (const auto& r : table) {
        SCOPED_TRACE(r.name.toStdString());
        const netip_link::header h = netip_link::decode(reinterpret_cast<const unsigned char*>(r.wire.constData()));
        EXPECT_EQ(h.version, r.version);
        EXPECT_EQ(h.session, r.session);
        EXPECT_EQ(h.sequence, r.sequence);
        EXPECT_EQ(h.channel, r.channel);
        EXPECT_EQ(h.end_flag, r.end_flag);
        EXPECT_EQ(h.id, r.message_id);
        EXPECT_EQ(h.length, quint32(r.payload.size()));
    }
}

// Reading from a socket takes each whole message with head 0xFF and refuses any other head.
TEST(netip_link_reference, reads_every_reference_message_from_a_socket)
{
    const auto table = netip_reference::packets();
    ASSERT_FALSE(table.empty());
    for (const auto& r : table) {
        SCOPED_TRACE(r.name.toStdString());
        socket_pair s;
        ASSERT_TRUE(netip_link::send_all(s.fd[0], bytes(r.wire), 2000));
        netip_link::header h;
        std::string payload;
        const bool read = netip_link::read_message(s.fd[1], h, payload, 2000);
        EXPECT_EQ(read, r.head == 0xFF);
        if (!read)
            continue;
        EXPECT_EQ(h.id, r.message_id);
        EXPECT_EQ(h.session, r.session);
        EXPECT_EQ(h.sequence, r.sequence);
        EXPECT_EQ(QByteArray::fromStdString(payload), r.payload);
    }
}
