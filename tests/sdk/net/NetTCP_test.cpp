/*
 * Drives a TCP client object with posted messages against real loopback sockets and checks what
 * its callbacks report. The client's handler runs the overridden callbacks, which append to a log
 * held by shared pointer, while the test polls locked copies of that log until the expected entry
 * shows up. Before a test asserts that something did not happen, it makes a round trip through the
 * client's queue, so that all earlier messages have been handled. Long time-outs are reached by
 * advancing the tick clock and posting a timer message. Each test works on one client at a time,
 * known by its handle, and teardown ends it before the owner it reports to.
 */
#include "BusyHandler.h"
#include "ClientRuntime.h"
#include "LoopbackPeers.h"

#include "base/HandleCalls.h"
#include "base/XData.h"
#include "net/DNSCache.h"
#include "net/NetServer.h"
#include "net/NetTCP.h"

#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sdktest {
namespace {

// What a test client saw; shared with the test, which outlives the client.
struct TCPLog {
    // Guards the fields below, which the client's handler fills while the test thread reads them.
    std::mutex mutex;
    std::vector<int> connects;  // OnConnect results
    std::vector<int> statesAtConnect;  // attribute -56394 inside OnConnect
    std::vector<int> disconnects;
    std::vector<std::pair<int, int>> sendResults;  // result, send id
    std::string received;

    template <typename T>
    T Copy(const T& field)
    {
        // The result is returned by value, so the caller compares a snapshot after the lock is
        // gone. The mutex is not recursive: calling this while holding it would deadlock.
        std::lock_guard<std::mutex> hold(mutex);
        return field;
    }
};

// A TCP client that records every call of its family's callbacks.
class RecordingTCP : public ULVAR::CNetTCP {
public:
    // Runs the attached HandlerTask on the client's handler.
    static constexpr int kRunTask = 3001;

    // The log is shared rather than borrowed, so a callback that runs while the client is ending
    // still has a valid place to write.
    RecordingTCP(XHandle user, std::shared_ptr<TCPLog> log, std::int64_t reconnectMs = 0)
        : CNetTCP(user), m_log(std::move(log))
    {
        SetReconnectTime(reconnectMs);
    }

    int OnMsg(XMSG* msg) override
    {
        // Handled before the base class sees the message. The attached object is cast without a
        // check, so nothing but a HandlerTask may be sent under this id.
        if (msg->id == kRunTask) {
            static_cast<HandlerTask*>(msg->pObject)->Run();
            return 0;
        }
        return CNetTCP::OnMsg(msg);
    }

protected:
    int OnConnect(int result) override
    {
        std::lock_guard<std::mutex> hold(m_log->mutex);
        m_log->connects.push_back(result);
        // Read inside the callback because the state may have moved on by the time the test looks
        // at the log.
        m_log->statesAtConnect.push_back(GetIntAttr(ULVAR::NET_ATTR_STATE, -1));
        return 0;
    }
    int OnDisConnect(int code) override
    {
        std::lock_guard<std::mutex> hold(m_log->mutex);
        m_log->disconnects.push_back(code);
        return 0;
    }
    int OnSendResult(int result, XBASIC::IReferable*, int sendId) override
    {
        std::lock_guard<std::mutex> hold(m_log->mutex);
        // Appended in the order reported, which lets a test check the order of results as well as
        // their codes.
        m_log->sendResults.emplace_back(result, sendId);
        return 0;
    }
    int OnRecvData(const char* data, int length) override
    {
        std::lock_guard<std::mutex> hold(m_log->mutex);
        // TCP keeps no message boundaries, so the pieces are joined and tests compare the whole
        // text, not the number of calls.
        m_log->received.append(data, static_cast<std::size_t>(length));
        return 0;
    }

private:
    std::shared_ptr<TCPLog> m_log;
};

// The port travels in the first parameter and the host as the message's text. A failed assertion
// here returns from this helper only; the calling test runs on.
void PostConnect(XHandle client, std::uint16_t port, const char* host = "127.0.0.1")
{
    ASSERT_GE(XBASIC::SendMsg(client, XMSG::NewMsg(ULVAR::NET_MSG_CONNECT, port, 0, 0, nullptr, host)), 0);
}

// Message 26 with a copy of bytes attached.
void PostSend(XHandle client, const std::string& bytes, int sendId, int force = 0)
{
    // The message carries both a raw pointer into this object and the object itself, so the bytes
    // stay reachable until the handler takes them.
    auto* data = new XData(bytes.data(), static_cast<int>(bytes.size()), 1);
    ASSERT_GE(XBASIC::SendMsg(
                  client, XMSG::NewMsg(ULVAR::NET_MSG_SEND, data->Size(), force, sendId, data->Data(), nullptr, data)),
              0);
}

class NetTCPTest : public testing::Test {
protected:
    void TearDown() override
    {
        // Zero means that the test made no client or has already ended it; a test that destroys
        // the client itself must clear the handle.
        if (m_client.Value() != 0)
            XBASIC::DestroyObject(m_client);
        XBASIC::DestroyObject(m_owner->GetHandle());
    }

    RecordingTCP* NewClient(XHandle user = 0, std::int64_t reconnectMs = 0)
    {
        auto* client = new RecordingTCP(user, m_log, reconnectMs);
        // TearDown ends only the handle stored here, so a test that needs another client must
        // destroy the current one first.
        m_client = client->GetHandle();
        return client;
    }

    // A message answered by the client's handler: everything posted to it before is handled.
    void RoundTrip()
    {
        // Answers to earlier round trips stay in the owner's history, so only a growing count
        // proves that this message was answered. The message names the owner as sender, which is
        // where the answer arrives.
        const std::size_t before = m_owner->EventsWithId(ULVAR::NET_MSG_QUEUED_BYTES).size();
        ASSERT_GE(XBASIC::SendMsg(m_client, XMSG::NewMsgFrom(m_owner->GetHandle(), ULVAR::NET_MSG_QUEUED_BYTES)), 0);
        ASSERT_TRUE(WaitFor([&] { return m_owner->EventsWithId(ULVAR::NET_MSG_QUEUED_BYTES).size() > before; }));
    }

    // Declared first: members are built in this order, so the runtime exists before the owner is
    // created and is torn down after the other members.
    ClientRuntime m_runtime;
    // Never deleted directly; TearDown ends it through its handle.
    SocketOwner* m_owner = new SocketOwner;
    std::shared_ptr<TCPLog> m_log = std::make_shared<TCPLog>();
    XHandle m_client = 0;
};

TEST_F(NetTCPTest, connect_to_a_listening_port_reports_success_and_exchanges_bytes_both_ways)
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 4);
    NewClient();
    PostConnect(m_client, port);
    ASSERT_TRUE(WaitFor([&] { return !m_log->Copy(m_log->connects).empty(); }));
    EXPECT_EQ(m_log->Copy(m_log->connects), std::vector<int>{0});
    EXPECT_EQ(m_log->Copy(m_log->statesAtConnect), std::vector<int>{ULVAR::NET_STATE_CONNECTED});
    // The kernel completes the handshake from the listen backlog, so the client can report success
    // before this accept runs.
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    close(listener);

    WriteAll(peer, "from the peer");
    EXPECT_TRUE(WaitFor([&] { return m_log->Copy(m_log->received) == "from the peer"; }))
        << m_log->Copy(m_log->received);
    PostSend(m_client, "from the client", 7);
    EXPECT_EQ(ReadExactly(peer, 15), "from the client");
    ASSERT_TRUE(WaitFor([&] { return !m_log->Copy(m_log->sendResults).empty(); }));
    EXPECT_EQ(m_log->Copy(m_log->sendResults), (std::vector<std::pair<int, int>>{{0, 7}}));

    // The peer's end is the connection's end, reported once; no reconnect was asked for.
    close(peer);
    ASSERT_TRUE(WaitFor([&] { return !m_log->Copy(m_log->disconnects).empty(); }));
    // Gives a second report or an unwanted reconnect the chance to be logged before the counts are
    // compared.
    RoundTrip();
    EXPECT_EQ(m_log->Copy(m_log->disconnects), std::vector<int>{EE_SKT_RECV});
    EXPECT_EQ(m_log->Copy(m_log->connects).size(), 1u);
}

TEST_F(NetTCPTest, disconnect_names_the_socket_it_closes_and_a_second_one_prints_nothing)
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 4);
    NewClient();
    PostConnect(m_client, port);
    ASSERT_TRUE(WaitFor([&] { return !m_log->Copy(m_log->connects).empty(); }));
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    close(listener);
    // Capturing starts after the connection is up, so only output from here on is searched.
    testing::internal::CaptureStdout();
    ASSERT_GE(XBASIC::SendMsg(m_client, XMSG::NewMsg(ULVAR::NET_MSG_DISCONNECT)), 0);
    ASSERT_GE(XBASIC::SendMsg(m_client, XMSG::NewMsg(ULVAR::NET_MSG_DISCONNECT)), 0);
    // Both disconnects must be handled before the capture ends, or the absence of a second line
    // would prove nothing.
    RoundTrip();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "CNetObject::DisConnect 127.0.0.1:" + std::to_string(port) + ":";
    const std::size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    const std::size_t end = out.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_GE(std::stoi(out.substr(at + line.size(), end - at - line.size())), 0) << "the socket closed";
    EXPECT_EQ(out.find("CNetObject::DisConnect", at + 1), std::string::npos) << "no socket the second time";
    pollfd p{peer, POLLIN, 0};
    // The poll bounds the wait, so a socket left open fails the test instead of blocking in recv.
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    char byte = 0;
    EXPECT_EQ(recv(peer, &byte, 1, 0), 0) << "the peer sees the end";
    close(peer);
}

// A name is only ever taken from the cache here (filled by the test): no lookup leaves the host.
TEST_F(NetTCPTest, refused_port_reports_failure_once_and_a_host_name_leaves_the_name_cache)
{
    RefusingPort refusing;
    const char* const hosts[] = {"127.0.0.1", "refused-peer.test"};
    SKT_SetDNSCache("refused-peer.test", "127.0.0.1", 2);
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        // A fresh log for each host, since the first host's failure would otherwise satisfy the
        // second host's wait at once.
        m_log = std::make_shared<TCPLog>();
        NewClient();
        PostConnect(m_client, refusing.Port(), host);
        ASSERT_TRUE(WaitFor([&] { return !m_log->Copy(m_log->connects).empty(); }));
        RoundTrip();
        EXPECT_EQ(m_log->Copy(m_log->connects), std::vector<int>{EE_SKT_CONNECT});
        EXPECT_EQ(m_log->Copy(m_log->statesAtConnect), std::vector<int>{ULVAR::NET_STATE_TO_CONNECT});
        EXPECT_TRUE(m_log->Copy(m_log->disconnects).empty());
        XBASIC::DestroyObject(m_client);
        // Cleared so that TearDown does not destroy the same client again.
        m_client = 0;
    }
    char ip[64] = {};
    // The entry was put there before the loop, so -1 shows that the failed connect removed it.
    EXPECT_EQ(SKT_GetDNSCache("refused-peer.test", ip), -1) << "a failed connect looks the name up afresh next time";
}

TEST_F(NetTCPTest, connect_that_is_never_answered_fails_after_fifteen_seconds)
{
    FullBacklog full;
    NewClient();
    PostConnect(m_client, full.Port());
    // Proves that the connect message has been handled and the attempt is still pending, not
    // merely waiting in the queue.
    RoundTrip();
    EXPECT_TRUE(m_log->Copy(m_log->connects).empty()) << "the kernel keeps the attempt waiting";
    // 16,000 ms is just past the fifteen seconds. The timer message then makes the handler look at
    // the clock without waiting for a tick of its own.
    sys::advance_tick_for_test(16000);
    ASSERT_GE(XBASIC::SendMsg(m_client, XMSG::NewMsg(ULVAR::NET_MSG_TIMER)), 0);
    RoundTrip();
    EXPECT_EQ(m_log->Copy(m_log->connects), std::vector<int>{EE_SKT_CONNECT});
}

// Sends made before the connection wait in the queue under its limits and go out in order once
// it is up; the user hears of the queue's flow state.
TEST_F(NetTCPTest, queued_sends_keep_the_limits_and_reach_the_peer_in_order_once_connected)
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 4);
    NewClient(m_owner->GetHandle());
    // Limit 10,241: marks 2,048 and 6,144.
    ASSERT_GE(XBASIC::SendMsg(m_client, XMSG::NewMsg(ULVAR::NET_MSG_SEND_LIMITS, 10241, 0, 0)), 0);
    std::string expected;
    // The sends find 0, 3,000, 6,000, 9,000 and 12,000 bytes queued. The fourth is taken although
    // it brings the total to 12,000, over 10,241: the limit is held against what is already
    // queued, not against the sum. Only the fifth is refused, so its bytes are left out of the
    // expected text.
    for (int i = 0; i < 5; ++i) {
        const std::string piece(3000, static_cast<char>('a' + i));
        PostSend(m_client, piece, i + 1);
        if (i < 4)
            expected += piece;
    }
    RoundTrip();
    EXPECT_EQ(m_log->Copy(m_log->sendResults), (std::vector<std::pair<int, int>>{{ULVAR::EE_NET_SENDBUF_FULL, 5}}))
        << "the fifth send finds 12,000 bytes queued, over the limit";
    ASSERT_FALSE(m_owner->EventsWithId(ULVAR::NET_MSG_FLOW_STATE).empty());
    // The third send brings the queue to 9,000 bytes, past the high mark of 6,144.
    EXPECT_EQ(m_owner->EventsWithId(ULVAR::NET_MSG_FLOW_STATE).back().param1, ULVAR::CNetClient::FLOW_HIGH);

    PostConnect(m_client, port);
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    close(listener);
    EXPECT_EQ(ReadExactly(peer, expected.size()), expected);
    ASSERT_TRUE(WaitFor([&] { return m_log->Copy(m_log->sendResults).size() == 5; }));
    // The refusal of send 5 was reported while the client was still unconnected, so it precedes
    // the four successes.
    EXPECT_EQ(m_log->Copy(m_log->sendResults),
              (std::vector<std::pair<int, int>>{{ULVAR::EE_NET_SENDBUF_FULL, 5}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}));
    // Polled because the owner gets flow events as messages, which can trail the results. Calling
    // back() is valid since the history was found non-empty above.
    ASSERT_TRUE(WaitFor([&] {
        const auto flows = m_owner->EventsWithId(ULVAR::NET_MSG_FLOW_STATE);
        return flows.back().param1 == ULVAR::CNetClient::FLOW_LOW && flows.back().param2 == 0;
    }));
    close(peer);
}

// A socket a server accepted, handed over with the bytes the server already read.
TEST_F(NetTCPTest, adopted_connection_gets_its_first_data_receives_sends_and_tells_the_server_of_its_end)
{
    // Plays the server's part: it only supplies the sender handle and records what the client
    // sends back.
    auto* server = new sdktest::Probe;
    const SocketPair pair = ConnectedPair();
    ASSERT_GE(pair.second, 0);
    NewClient();
    auto* first = new XData("first|", 6, 1);
    // Passes the accepted socket, the peer's port, the length and pointer of the bytes already
    // read, and the peer's address. From here on the client owns pair.second, and the test closes
    // only pair.first.
    ASSERT_GE(
        XBASIC::SendMsg(m_client,
                        XMSG::NewMsgFrom(server->GetHandle(), ULVAR::SERVER_MSG_ADOPT, pair.second,
                                         LocalPort(pair.first), first->Size(), first->Data(), "127.0.0.1", first)),
        0);
    ASSERT_TRUE(WaitFor([&] { return m_log->Copy(m_log->received) == "first|"; })) << m_log->Copy(m_log->received);
    EXPECT_EQ(m_log->Copy(m_log->connects), std::vector<int>{0});
    EXPECT_EQ(m_log->Copy(m_log->statesAtConnect), std::vector<int>{ULVAR::NET_STATE_CONNECTED});

    WriteAll(pair.first, "second");
    // The joined text also shows that the handed-over bytes were delivered ahead of those read
    // from the socket.
    EXPECT_TRUE(WaitFor([&] { return m_log->Copy(m_log->received) == "first|second"; }))
        << m_log->Copy(m_log->received);
    PostSend(m_client, "answer", 3);
    EXPECT_EQ(ReadExactly(pair.first, 6), "answer");

    // Kept for comparison with the sender below, as m_client is cleared before the wait.
    const XHandle client = m_client;
    XBASIC::DestroyObject(m_client);
    m_client = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& seen : server->History())
            if (seen.id == ULVAR::SERVER_MSG_TAKER_GONE)
                return true;
        return false;
    }));
    for (const auto& seen : server->History()) {
        if (seen.id == ULVAR::SERVER_MSG_TAKER_GONE) {
            EXPECT_EQ(seen.sender.Value(), client.Value()) << "sent by the client that ended";
        }
    }
    // The adopted socket ended with its client.
    char byte = 0;
    pollfd p{pair.first, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    EXPECT_EQ(recv(pair.first, &byte, 1, 0), 0);
    close(pair.first);
    XBASIC::DestroyObject(server->GetHandle());
}

TEST_F(NetTCPTest, adopted_connection_that_lost_its_peer_never_reconnects)
{
    auto* server = new sdktest::Probe;
    const SocketPair pair = ConnectedPair();
    // The reconnect time is non-zero on purpose: with zero, the missing second connect would say
    // nothing about adopted connections.
    NewClient(0, 10000);
    ASSERT_GE(XBASIC::SendMsg(m_client,
                              XMSG::NewMsgFrom(server->GetHandle(), ULVAR::SERVER_MSG_ADOPT, pair.second,
                                               LocalPort(pair.first), 0, nullptr, "127.0.0.1")),
              0);
    ASSERT_TRUE(WaitFor([&] { return !m_log->Copy(m_log->connects).empty(); }));
    close(pair.first);
    ASSERT_TRUE(WaitFor([&] { return !m_log->Copy(m_log->disconnects).empty(); }));
    // Well past the reconnect interval, then a timer tick of the client's own.
    sys::advance_tick_for_test(30000);
    ASSERT_GE(XBASIC::SendMsg(m_client, XMSG::NewMsg(ULVAR::NET_MSG_TIMER)), 0);
    RoundTrip();
    // One entry, from the adoption itself, even though 30 seconds have passed against an interval
    // of 10.
    EXPECT_EQ(m_log->Copy(m_log->connects), std::vector<int>{0});
    XBASIC::DestroyObject(server->GetHandle());
}

TEST_F(NetTCPTest, socket_handed_to_a_client_that_ends_before_taking_it_is_closed)
{
    NewClient();
    const SocketPair pair = ConnectedPair();
    // The client's handler is busy while the hand-over waits in its queue and its end is asked for.
    BusyHandler busy(m_client, RecordingTCP::kRunTask);
    ASSERT_GE(busy.Posted(), 0);
    // This message queues up behind the busy task, so the client cannot take the socket before its
    // end is requested.
    ASSERT_GE(XBASIC::SendMsg(m_client,
                              XMSG::NewMsgFrom(m_owner->GetHandle(), ULVAR::SERVER_MSG_ADOPT, pair.second,
                                               LocalPort(pair.first), 0, nullptr, "127.0.0.1")),
              0);
    const XHandle client = m_client;
    // The thread below destroys the client, so TearDown must not do it as well.
    m_client = 0;
    // The end may wait for the busy handler: it is asked for on a thread of its own.
    std::thread ender([client] { XBASIC::DestroyObject(client); });
    // The handler is released only once the handle is gone or the wait runs out, so that the end
    // is under way before the hand-over could be handled.
    WaitFor([&] { return XBASIC::IsObjExist(client) <= 0; });
    busy.Release();
    ender.join();
    EXPECT_TRUE(WaitFor([&] { return !IsOpen(pair.second); })) << "nobody else would ever close it";
    char byte = 0;
    pollfd p{pair.first, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    // Zero is the end of the stream, seen from the other end of the pair.
    EXPECT_EQ(recv(pair.first, &byte, 1, 0), 0);
    close(pair.first);
}

// The peer's address text comes from outside: the connect line shows it escaped.
TEST_F(NetTCPTest, peer_text_with_control_bytes_reaches_the_connect_line_escaped)
{
    const SocketPair pair = ConnectedPair();
    NewClient();
    testing::internal::CaptureStdout();
    ASSERT_GE(XBASIC::SendMsg(m_client,
                              XMSG::NewMsgFrom(m_owner->GetHandle(), ULVAR::SERVER_MSG_ADOPT, pair.second,
                                               LocalPort(pair.first), 0, nullptr, "127.0.0.1\x1b[2J")),
              0);
    // The outcome is kept and asserted only after the capture has ended; an early return from the
    // test would leave stdout captured.
    const bool connected = WaitFor([&] { return !m_log->Copy(m_log->connects).empty(); });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(connected);
    EXPECT_NE(out.find("CNetClient::OnConnectResult["), std::string::npos) << out;
    // The doubled backslash makes this the four visible characters \x1B, not the control byte,
    // which the next check shows to be absent.
    EXPECT_NE(out.find("[127.0.0.1\\x1B[2J:"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no raw control byte";
    close(pair.first);
}

// A listening server that hands every connection to its owner, here the client itself.
TEST_F(NetTCPTest, connection_handed_over_by_a_listening_server_is_served)
{
    NewClient();
    const std::uint16_t free = port_outside_ephemeral_range();
    ASSERT_NE(free, 0);
    int port = 0;
    // The port actually in use comes back through the pointer, and the test connects to that one.
    // The returned int is the server's handle value, turned back into a handle for the destruction
    // at the end.
    const int server = ULVAR::CreateTCPServerToClient(m_client, free, free, &port, "127.0.0.1");
    ASSERT_GT(server, 0);
    ASSERT_GT(port, 0);
    const int peer = ConnectLoopback(static_cast<std::uint16_t>(port));
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WaitFor([&] { return !m_log->Copy(m_log->connects).empty(); }));
    EXPECT_EQ(m_log->Copy(m_log->connects), std::vector<int>{0});
    WriteAll(peer, "hello");
    EXPECT_TRUE(WaitFor([&] { return m_log->Copy(m_log->received) == "hello"; })) << m_log->Copy(m_log->received);
    PostSend(m_client, "world", 1);
    EXPECT_EQ(ReadExactly(peer, 5), "world");
    close(peer);
    // Ended here, before TearDown destroys the client that receives its connections.
    XBASIC::DestroyObject(XHandle(server));
}

}  // namespace
}  // namespace sdktest
