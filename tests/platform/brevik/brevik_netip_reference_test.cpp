// The stand-in library's NETIP framing against the shared table of reference packets.
#include "brevik_netip.h"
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

// The library always writes head 0xFF and zero reserved, channel and end-flag bytes, so it
// encodes the packets with such a header.
TEST(brevik_netip_reference, encodes_every_reference_packet_with_a_plain_header_byte_for_byte)
{
    const auto table = netip_reference::packets();
    ASSERT_FALSE(table.empty());
    int encoded = 0;
    for (const auto& r : table) {
        if (!netip_reference::plain_header(r))
            continue;
        SCOPED_TRACE(r.name.toStdString());
        brevik::header h;
        h.version = r.version;
        h.session = r.session;
        h.sequence = r.sequence;
        h.id = r.message_id;
        h.length = 0xDEADBEEF;  // encode takes it from the payload
        EXPECT_EQ(QByteArray::fromStdString(brevik::encode(h, bytes(r.payload))).toHex(), r.wire.toHex());
        ++encoded;
    }
    EXPECT_GE(encoded, 7);
}

TEST(brevik_netip_reference, decodes_every_reference_header_to_its_fields)
{
    const auto table = netip_reference::packets();
    ASSERT_FALSE(table.empty());
    for (const auto& r : table) {
        SCOPED_TRACE(r.name.toStdString());
        const brevik::header h = brevik::decode(reinterpret_cast<const unsigned char*>(r.wire.constData()));
        EXPECT_EQ(h.version, r.version);
        EXPECT_EQ(h.session, r.session);
        EXPECT_EQ(h.sequence, r.sequence);
        EXPECT_EQ(h.id, r.message_id);
        EXPECT_EQ(h.length, quint32(r.payload.size()));
    }
}

// Reading from a socket takes each whole message with head 0xFF and refuses any other head.
TEST(brevik_netip_reference, reads_every_reference_message_from_a_socket)
{
    const auto table = netip_reference::packets();
    ASSERT_FALSE(table.empty());
    for (const auto& r : table) {
        SCOPED_TRACE(r.name.toStdString());
        socket_pair s;
        ASSERT_TRUE(brevik::send_all(s.fd[0], bytes(r.wire), 2000));
        brevik::header h;
        std::string payload;
        const bool read = brevik::read_message(s.fd[1], h, payload, 2000);
        EXPECT_EQ(read, r.head == 0xFF);
        if (!read)
            continue;
        EXPECT_EQ(h.id, r.message_id);
        EXPECT_EQ(h.session, r.session);
        EXPECT_EQ(h.sequence, r.sequence);
        EXPECT_EQ(QByteArray::fromStdString(payload), r.payload);
    }
}
