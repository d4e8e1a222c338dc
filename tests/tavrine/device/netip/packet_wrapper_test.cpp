/*
 * Drives packet_wrapper over a real loopback connection and feeds jsonaux::check_ret with
 * hand-made bodies. A test writes raw bytes at the peer's end, at once or from a second thread,
 * and read_from takes them out of the QTcpSocket within a number of rounds and a wait per round.
 * Much depends on how far a message has come when the reader gives up: if nothing arrived, the
 * stream stays usable, but after a partial message or a refused length nothing more may be read
 * from it, since the start of the next message is no longer known.
 */
#include "device/netip/jsonaux.h"
#include "device/netip/messages.h"
#include "device/netip/packet_wrapper.h"
#include "support/loopback_listener.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Writes the 20 bytes by hand instead of through packet::serialize, so the reader is checked
// against independent bytes. The length is whatever the caller announces and need not match what
// is sent: 0x8001 becomes 01 80 00 00 at offset 16.
std::string header(std::uint16_t id, std::uint32_t length, std::uint32_t session = 0)
{
    std::string h(20, '\0');
    h[0] = '\xFF';
    h[1] = 1;
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = static_cast<char>(session >> (8 * i));
        h[16 + i] = static_cast<char>(length >> (8 * i));
    }
    h[14] = static_cast<char>(id & 0xFF);
    h[15] = static_cast<char>(id >> 8);
    return h;
}

std::string message(std::uint16_t id, const std::string& payload, std::uint32_t session = 0)
{
    return header(id, static_cast<std::uint32_t>(payload.size()), session) + payload;
}

// The body ends in a NUL, which check_ret expects: it drops the last byte before it reads the
// JSON.
std::string json_reply(const std::string& json)
{
    return json + std::string(1, '\0');
}

// A QTcpSocket connected over loopback to a plain socket that the test writes to, from another
// thread when the bytes are to arrive over time.
class socket_pair {
public:
    // The order matters: the listener must exist before the client connects, and the connection
    // completes in the listener's queue, so accept finds it waiting. Failures are not reported
    // here, so a test has to check connected() first.
    socket_pair()
    {
        std::uint16_t port = 0;
        listener_ = listen_on_loopback(port);
        client.connectToHost(QHostAddress::LocalHost, port);
        client.waitForConnected(30000);
        peer_ = ::accept(listener_, nullptr, nullptr);
    }
    ~socket_pair()
    {
        // The writer thread uses peer_, so it must have ended before the descriptor is closed.
        // Destroying a thread that is still joinable would also end the program.
        if (writer_.joinable())
            writer_.join();
        close_peer();
        ::close(listener_);
    }

    bool connected() const { return peer_ >= 0 && client.state() == QAbstractSocket::ConnectedState; }

    // MSG_NOSIGNAL keeps a write to a connection the reader has dropped from raising SIGPIPE,
    // which would kill the whole test run.
    void write(const std::string& bytes) { ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Writes the pieces one by one with a pause before each, then closes when asked.
    void write_over_time(std::vector<std::string> pieces, int pause_ms, bool close_after = false)
    {
        // The pieces are moved into the thread, so the caller's vector may go away while they are
        // being sent. Call this once per pair: assigning a new thread over a joinable one ends the
        // program.
        writer_ = std::thread([this, pieces = std::move(pieces), pause_ms, close_after] {
            for (const std::string& piece : pieces) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                write(piece);
            }
            if (close_after)
                close_peer();
        });
    }

    // TCP may deliver the bytes in several parts, so this reads until n have come or the
    // connection ends, and then returns what it has. The result can be longer than n, so an exact
    // comparison also notices surplus bytes already received.
    std::string read_peer(std::size_t n)
    {
        std::string out;
        char buffer[4096];
        while (out.size() < n) {
            const ssize_t got = ::recv(peer_, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

    void close_peer()
    {
        if (peer_ >= 0)
            ::close(peer_);
        // With -1 here, the destructor's call does nothing after the writer has already closed the
        // peer.
        peer_ = -1;
    }

    QTcpSocket client;

private:
    int listener_ = -1;
    int peer_ = -1;
    std::thread writer_;
};

// A hundred rounds of 10 ms, so a read that gets nothing gives up after about a second.
const packet_wrapper::read_limits quick{100, 10};

}  // namespace

TEST(packet_wrapper, accepts_or_refuses_a_header_by_its_announced_length)
{
    const struct {
        std::uint32_t announced;
        bool accepted;
    } cases[] = {
        {1, true},       {0x8000, true},      {0, false},  // a message without payload counts as a failed read
        {0x8001, false},  // more than the receive buffer holds
        {40000, false},  {0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        const std::string h = header(1001, c.announced);
        std::uint32_t length = 0;
        QString reason;
        // On acceptance the length is handed out, and on refusal a reason is given. 0x8000 is the
        // largest length accepted and 1 the smallest.
        EXPECT_EQ(packet_wrapper::accept_header(h.data(), length, reason), c.accepted) << c.announced;
        if (c.accepted)
            EXPECT_EQ(length, c.announced);
        else
            EXPECT_FALSE(reason.isEmpty());
    }
}

TEST(packet_wrapper, reads_one_whole_message_and_leaves_the_next_in_the_stream)
{
    socket_pair pair;
    ASSERT_TRUE(pair.connected());
    // Both messages go out in one write, so the first read must stop exactly at the end of its own
    // payload, or the second would start in the wrong place.
    pair.write(message(1001, json_reply(R"({"Ret":100,"SessionID":"0x11"})"), 0x11) +
               message(1043, json_reply(R"({"Ret":603})")));
    netip::packet p;
    ASSERT_TRUE(packet_wrapper::read_from(&pair.client, p, quick));
    EXPECT_EQ(p.message_id, 1001);
    EXPECT_EQ(p.session_id, 0x11u);
    EXPECT_EQ(jsonaux::check_ret(p), 100);
    ASSERT_TRUE(packet_wrapper::read_from(&pair.client, p, quick));
    EXPECT_EQ(p.message_id, 1043);
    EXPECT_EQ(jsonaux::check_ret(p), 603);
}

TEST(packet_wrapper, reassembles_a_reply_that_arrives_in_pieces)
{
    socket_pair pair;
    ASSERT_TRUE(pair.connected());
    const std::string whole = message(1021, json_reply(R"({"Ret":100,"SystemInfo":{}})"));
    std::vector<std::string> pieces;
    // Pieces of 7 bytes split even the header: its 20 bytes arrive as 7, 7 and 6, the last piece
    // carrying the first byte of the payload too.
    for (std::size_t at = 0; at < whole.size(); at += 7)
        pieces.push_back(whole.substr(at, 7));
    pair.write_over_time(pieces, 5);
    netip::packet p;
    ASSERT_TRUE(packet_wrapper::read_from(&pair.client, p, quick));
    EXPECT_EQ(p.message_id, 1021);
    EXPECT_EQ(std::string(p.payload(), p.length()), whole.substr(20));
}

TEST(packet_wrapper, reads_a_payload_of_exactly_the_receive_capacity)
{
    socket_pair pair;
    ASSERT_TRUE(pair.connected());
    const std::string payload(netip::packet::max_payload, 'x');
    // Sent from the second thread, because a blocking send of this size could wait for the reader,
    // which starts only afterwards.
    pair.write_over_time({message(1523, payload)}, 0);
    netip::packet p;
    ASSERT_TRUE(packet_wrapper::read_from(&pair.client, p, quick));
    EXPECT_EQ(p.length(), netip::packet::max_payload);
}

TEST(packet_wrapper, refuses_a_header_announcing_more_than_the_buffer_and_drops_the_link)
{
    // 0x8001 is one more than the buffer holds. The bytes that really follow are capped at 40000,
    // so the largest case does not build a string of 4 GiB.
    for (std::uint32_t announced : {0x8001u, 40000u, 0xFFFFFFFFu}) {
        socket_pair pair;
        ASSERT_TRUE(pair.connected());
        // The announced bytes do follow, as a misbehaving device would send them, and a
        // well-formed message after them.
        pair.write_over_time({header(1043, announced) + std::string(std::min<std::uint32_t>(announced, 40000), 'y'),
                              message(1043, json_reply(R"({"Ret":100})"))},
                             0);
        netip::packet p;
        EXPECT_FALSE(packet_wrapper::read_from(&pair.client, p, quick)) << announced;
        EXPECT_EQ(p.length(), 0u);
        EXPECT_NE(pair.client.state(), QAbstractSocket::ConnectedState);
        // Nothing after the refused message is taken as a message.
        EXPECT_FALSE(packet_wrapper::read_from(&pair.client, p, quick));
    }
}

TEST(packet_wrapper, fails_on_a_message_without_payload)
{
    socket_pair pair;
    ASSERT_TRUE(pair.connected());
    pair.write(header(1523, 0));
    netip::packet p;
    EXPECT_FALSE(packet_wrapper::read_from(&pair.client, p, quick));
}

TEST(packet_wrapper, gives_up_on_a_header_without_its_payload_after_waiting_every_round)
{
    socket_pair pair;
    ASSERT_TRUE(pair.connected());
    // Fifty bytes are announced and only seven come, so the reader has a header but can never
    // complete the payload.
    pair.write(header(1001, 50) + "{\"Ret\":");
    netip::packet p;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(packet_wrapper::read_from(&pair.client, p, {20, 10}));
    // Twenty rounds of 10 ms each: the reader waited instead of polling in a tight loop.
    EXPECT_GE(timer.elapsed(), 150);
}

TEST(packet_wrapper, a_message_cut_short_is_not_followed_by_reads_of_its_remains)
{
    const std::string whole = message(1043, json_reply(R"({"Ret":100,"Name":"0123456789abcdef0123456789"})"));
    // The cuts fall inside the header, right behind it, and ten bytes into the payload.
    for (std::size_t cut : {std::size_t{7}, std::size_t{20}, std::size_t{30}}) {
        socket_pair pair;
        ASSERT_TRUE(pair.connected());
        pair.write(whole.substr(0, cut));
        netip::packet p;
        EXPECT_FALSE(packet_wrapper::read_from(&pair.client, p, {20, 10})) << cut;
        // The rest arrives late, then a whole message: neither may be read as a message.
        pair.write(whole.substr(cut) + message(1043, json_reply(R"({"Ret":100})")));
        EXPECT_FALSE(packet_wrapper::read_from(&pair.client, p, {20, 10})) << cut;
        EXPECT_EQ(p.length(), 0u);
    }
}

TEST(packet_wrapper, a_silent_peer_leaves_the_stream_usable)
{
    socket_pair pair;
    ASSERT_TRUE(pair.connected());
    netip::packet p;
    // Not one byte of a message was taken here, so unlike a message cut short this timeout must
    // not drop the link.
    EXPECT_FALSE(packet_wrapper::read_from(&pair.client, p, {5, 10}));
    pair.write(message(1001, json_reply(R"({"Ret":203})")));
    ASSERT_TRUE(packet_wrapper::read_from(&pair.client, p, quick));
    EXPECT_EQ(jsonaux::check_ret(p), 203);
}

TEST(packet_wrapper, fails_at_once_when_the_peer_closes_mid_message)
{
    socket_pair pair;
    ASSERT_TRUE(pair.connected());
    pair.write_over_time({header(1001, 50) + "{\"Ret\""}, 20, true);
    netip::packet p;
    QElapsedTimer timer;
    timer.start();
    // Limits of 500 rounds of a whole second: only a reader that notices the closed link
    // returns long before them.
    EXPECT_FALSE(packet_wrapper::read_from(&pair.client, p, {500, 1000}));
    // Waiting out the limits would take 500 seconds, so 30 leaves ample room for a slow machine.
    EXPECT_LT(timer.elapsed(), 30000);
}

TEST(packet_wrapper, writes_the_serialized_packet)
{
    socket_pair pair;
    ASSERT_TRUE(pair.connected());
    const std::string body = R"({"Name":"SystemInfo"})";
    netip::packet p(1020, body.data(), body.size());
    p.session_id = 0x1234;
    ASSERT_TRUE(packet_wrapper::write_to(&pair.client, p));
    // waitForBytesWritten returns false when nothing is left to write, so an empty write buffer
    // counts as success too.
    ASSERT_TRUE(pair.client.waitForBytesWritten(30000) || pair.client.bytesToWrite() == 0);
    EXPECT_EQ(pair.read_peer(20 + body.size()), message(1020, body, 0x1234));
}

TEST(jsonaux, check_ret_reads_the_ret_member_of_the_body_before_its_nul)
{
    // A number is cut to 16 bits: -2 becomes 0xFFFE, and 70000 becomes 70000 - 65536 = 4464. A Ret
    // that is a string, or a number as large as 1e300, gives 0, while a body without Ret, or one
    // that is no JSON object, gives the separate value missing.
    const struct {
        std::string payload;
        std::uint16_t expected;
    } cases[] = {
        {json_reply(R"({"Ret":100})"), 100},
        {json_reply(R"({"Name":"x","Ret":603,"SessionID":"0x1"})"), 603},
        {json_reply(R"({"Ret":-2})"), 0xFFFE},
        {json_reply(R"({"Ret":70000})"), static_cast<std::uint16_t>(70000)},
        {R"({"Ret":100})", netip::ret::missing},  // without its NUL the last brace is cut
        {json_reply(R"({"Name":"x"})"), netip::ret::missing},
        {json_reply("[100]"), netip::ret::missing},
        {json_reply("not json"), netip::ret::missing},
        {std::string(1, '\0'), netip::ret::missing},
        {json_reply(R"({"Ret":"100"})"), 0},
        {json_reply(R"({"Ret":1e300})"), 0},
        {json_reply(R"({"Ret":-1e300})"), 0},
    };
    for (const auto& c : cases) {
        netip::packet p(1001, c.payload.data(), c.payload.size());
        EXPECT_EQ(jsonaux::check_ret(p), c.expected) << c.payload;
    }
    EXPECT_EQ(jsonaux::check_ret(netip::packet(1001)), netip::ret::missing);
}
