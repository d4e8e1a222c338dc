/*
 * Exercises a UDP server object on loopback through a subclass that echoes each datagram to its
 * sender. Plain datagram sockets play the peers, the owner object collects bind results and flow
 * events, and a shared log collects what the server's callbacks saw. Where a test must read server
 * state or call its send functions directly, it posts a task to the server's handler and waits for
 * it, so such calls run where the server's own code runs. Retry and expiry times are reached by
 * moving the tick clock.
 */
#include "ClientRuntime.h"
#include "LoopbackPeers.h"
#include "ProcNetQueue.h"
#include "../base/HeldTickClock.h"
#include "support/loopback_listener.h"

#include "base/HandleCalls.h"
#include "net/NetServer.h"
#include "net/NetUDPServer.h"

#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sdktest {
namespace {

// What the test server saw; shared with the test, which outlives the server.
struct UDPLog {
    // Guards the three vectors. The two counters are atomic, so the test can poll them without the
    // lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> datagrams;  // bytes, sender port
    std::vector<std::pair<int, int>> sendResults;  // result, send id
    std::vector<int> connects;
    // Stays 0 until the first OnConnect.
    std::atomic<int> boundPort{0};
    std::atomic<int> received{0};

    std::vector<std::pair<int, int>> SendResults()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return sendResults;
    }
};

// A UDP server that answers every datagram with "re:" and the datagram, to its sender.
class EchoServer : public ULVAR::CNetUDPServer {
public:
    static constexpr int kRunTask = 3001;

    EchoServer(XHandle owner, std::shared_ptr<UDPLog> log) : CNetUDPServer(owner, "EchoServer"), m_log(std::move(log))
    {
    }

    int OnMsg(XMSG* msg) override
    {
        // Taken before the base class sees it; the cast is unchecked, so this id may carry nothing
        // but a HandlerTask.
        if (msg->id == kRunTask) {
            static_cast<HandlerTask*>(msg->pObject)->Run();
            return 0;
        }
        return CNetUDPServer::OnMsg(msg);
    }

    // Runs fn inside the server's handler and waits for it.
    static void Run(XHandle server, std::function<void()> fn)
    {
        // Callers pass lambdas that capture their locals by reference, which works because Run
        // returns only after the task is done or the guard time is over. Calling Run from inside
        // the handler would block the very handler that has to run the task.
        auto* task = new HandlerTask(std::move(fn));
        // A reference of the test's own, given back by Release below, so the task object outlives
        // the message that carries it.
        task->AddRef();
        std::future<void> done = task->Done();
        ASSERT_GE(XBASIC::SendMsg(server, XMSG::NewMsg(kRunTask, 0, 0, 0, nullptr, nullptr, task)), 0);
        // A bounded wait: a stuck handler fails the test instead of hanging it.
        const bool ran = done.wait_for(kHangGuard) == std::future_status::ready;
        task->Release();
        ASSERT_TRUE(ran);
    }

    // Reads the state without a lock, so it belongs inside the handler; StateOf takes it there.
    int State() const { return m_state; }
    // The state as the server's own handler sees it.
    static int StateOf(XHandle server, EchoServer* self)
    {
        // Remains -1 if the task never runs, so a comparison with a real state fails.
        int state = -1;
        Run(server, [&] { state = self->State(); });
        return state;
    }

    using CNetClient::FlushSend;
    using CNetClient::SendToCopy;
    using CNetClient::SetSendBufLimits;

protected:
    int OnConnect(int result) override
    {
        std::lock_guard<std::mutex> hold(m_log->mutex);
        m_log->connects.push_back(result);
        // The socket address holds the port in network byte order, while the test needs it in host
        // order to send to it.
        m_log->boundPort = sys::from_network16(m_localAddress.sin_port);
        return 0;
    }
    int OnDisConnect(int) override { return 0; }
    int OnSendResult(int result, XBASIC::IReferable*, int sendId) override
    {
        std::lock_guard<std::mutex> hold(m_log->mutex);
        m_log->sendResults.emplace_back(result, sendId);
        return 0;
    }
    int OnRecvFrom(const char* data, int length, const sockaddr_in& from) override
    {
        {
            // The inner scope releases the mutex before the answer is sent. OnSendResult locks the
            // same mutex, so a result reported from within the send would otherwise deadlock.
            std::lock_guard<std::mutex> hold(m_log->mutex);
            // Keeps the log small when a test floods the server; the counter below still counts
            // every datagram.
            if (m_log->datagrams.size() < 100)
                m_log->datagrams.emplace_back(std::string(data, static_cast<std::size_t>(length)),
                                              sys::from_network16(from.sin_port));
        }
        ++m_log->received;
        // "quiet" asks for an empty answer.
        const std::string got(data, static_cast<std::size_t>(length));
        const std::string answer = got == "quiet" ? std::string() : "re:" + got;
        // The address the datagram came from is the destination, which is what ties each answer to
        // its own sender.
        SendToCopy(answer.data(), static_cast<int>(answer.size()), &from, 0, -1, 0);
        return 0;
    }

private:
    std::shared_ptr<UDPLog> m_log;
};

// A datagram socket of the test on loopback.
class UDPPeer {
public:
    // Bound to 127.0.0.1 (at `port`, or one of the kernel's choosing) without address reuse: a server
    // cannot share its port.
    explicit UDPPeer(std::uint16_t port = 0)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(port);
        // The result is kept rather than asserted, since a constructor cannot use the ASSERT
        // macros; a test that depends on the port checks Bound().
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    ~UDPPeer() { close(m_fd); }
    // A copy would close the same descriptor twice.
    UDPPeer(const UDPPeer&) = delete;
    UDPPeer& operator=(const UDPPeer&) = delete;

    bool Bound() const { return m_bound; }
    int Fd() const { return m_fd; }
    // Asks the socket rather than remembering the constructor's argument, which is 0 when the
    // kernel chose the port.
    std::uint16_t Port() const { return LocalPort(m_fd); }
    void SendTo(std::uint16_t port, const std::string& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ASSERT_EQ(sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next datagram within limitMs, or "<none>".
    std::string Receive(int limitMs) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, limitMs) <= 0)
            return "<none>";
        char buffer[8192];
        // One recv takes one datagram; anything beyond the buffer's 8,192 bytes would be cut off.
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        return n < 0 ? "<error>" : std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

// The bytes waiting in the receive queue of the local UDP port, as the kernel lists them.
long UDPReceiveQueue(std::uint16_t port)
{
    return sdktest::ProcNetReceiveQueue("/proc/net/udp", sdktest::ProcNetEnd::local, port);
}

class NetUDPServerTest : public testing::Test {
protected:
    // A server on the port (0: the system's choice); waits for its bind result.
    XHandle Start(int port)
    {
        auto* server = new EchoServer(m_owner->GetHandle(), m_log);
        m_self = server;
        m_server = server->GetHandle();
        XBASIC::SendMsg(m_server, XMSG::NewMsg(ULVAR::NET_MSG_CONNECT, port, 0, 0, nullptr, "127.0.0.1"));
        // Waits for any bind result, good or bad, and leaves the judgement to the caller. The
        // owner's history is not cleared, so a second Start in one test would be satisfied by the
        // first one's result.
        EXPECT_TRUE(WaitFor([&] { return !BindResults().empty(); }));
        return m_server;
    }
    std::vector<int> BindResults()
    {
        std::vector<int> results;
        for (const auto& e : m_owner->EventsWithId(ULVAR::SERVER_MSG_LISTEN_RESULT))
            results.push_back(e.param1);
        return results;
    }
    std::uint16_t Port() { return static_cast<std::uint16_t>(m_log->boundPort.load()); }

    void TearDown() override
    {
        // Zero means that the test has already ended its server.
        if (m_server.Value() != 0)
            XBASIC::DestroyObject(m_server);
        XBASIC::DestroyObject(m_owner->GetHandle());
    }

    // First member, so it is built before the owner and torn down after the other members.
    ClientRuntime m_runtime;
    SocketOwner* m_owner = new SocketOwner;
    std::shared_ptr<UDPLog> m_log = std::make_shared<UDPLog>();
    XHandle m_server = 0;
    EchoServer* m_self = nullptr;  // used only inside its handler, while it lives
};

TEST_F(NetUDPServerTest, datagrams_from_several_senders_are_each_answered_to_their_own_sender)
{
    Start(0);
    ASSERT_EQ(BindResults(), std::vector<int>{0});
    ASSERT_GT(Port(), 0);
    std::vector<std::unique_ptr<UDPPeer>> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(std::make_unique<UDPPeer>());
    // All three datagrams are sent before any answer is read, so a server that answered only its
    // latest sender would be caught.
    for (int i = 0; i < 3; ++i)
        peers[static_cast<std::size_t>(i)]->SendTo(Port(), "ping-" + std::to_string(i));
    for (int i = 0; i < 3; ++i) {
        const UDPPeer& peer = *peers[static_cast<std::size_t>(i)];
        EXPECT_EQ(peer.Receive(60000), "re:ping-" + std::to_string(i));
        // Silence cannot be waited for to its end, so 100 ms is the price of each check that
        // nothing more came.
        EXPECT_EQ(peer.Receive(100), "<none>") << "an answer for another sender came here";
    }
    std::lock_guard<std::mutex> hold(m_log->mutex);
    ASSERT_EQ(m_log->datagrams.size(), 3u);
    for (const auto& [bytes, port] : m_log->datagrams) {
        // Arrival order is not assumed: the digit at the end names the sender, so "ping-2" gives 2
        // and must carry the port of peers[2].
        const int i = bytes.back() - '0';
        EXPECT_EQ(port, peers[static_cast<std::size_t>(i)]->Port());
    }
}

TEST_F(NetUDPServerTest, empty_datagrams_are_received_and_sent_and_do_not_stop_the_server)
{
    Start(0);
    UDPPeer peer;
    // For a stream socket a read of zero bytes means the end, but for UDP it is a valid datagram
    // that must be answered.
    peer.SendTo(Port(), "");
    EXPECT_EQ(peer.Receive(60000), "re:");
    peer.SendTo(Port(), "quiet");
    EXPECT_EQ(peer.Receive(60000), "") << "an empty answer is sent as an empty datagram";
    peer.SendTo(Port(), "x");
    EXPECT_EQ(peer.Receive(60000), "re:x");
    // Neither the empty datagram received nor the empty one sent may take the server out of its
    // connected state.
    EXPECT_EQ(EchoServer::StateOf(m_server, m_self), ULVAR::NET_STATE_CONNECTED);
}

TEST_F(NetUDPServerTest, flooding_peer_neither_starves_the_server_nor_grows_its_queue)
{
    Start(0);
    const std::uint16_t port = Port();
    UDPPeer flooder;
    UDPPeer quiet;
    constexpr int kFlood = 20000;
    // The port was copied to a constant beforehand, and the sender runs on its own thread so that
    // the main thread can probe the server during the flood of 20,000 datagrams of 1,024 bytes.
    std::thread flood([&] {
        const std::string payload(1024, 'f');
        for (int i = 0; i < kFlood; ++i)
            flooder.SendTo(port, payload);
    });
    // While the flood runs, the server's handler still runs other messages.
    EXPECT_EQ(EchoServer::StateOf(m_server, m_self), ULVAR::NET_STATE_CONNECTED);
    // The receive queue can be expected to drain for good only after the sender has stopped.
    flood.join();
    // Whatever the kernel kept for the server has been read.
    ASSERT_TRUE(WaitFor([&] { return UDPReceiveQueue(port) == 0; }, 60000));
    const int received = m_log->received.load();
    // UDP may drop datagrams under load, so the exact count is unknown; only the bounds, at least
    // one and at most 20,000, can be checked.
    EXPECT_GT(received, 0);
    EXPECT_LE(received, kFlood);
    // Sent once the kernel's queue is empty, so the greeting does not compete with leftover flood
    // for room.
    quiet.SendTo(port, "hello");
    EXPECT_EQ(quiet.Receive(60000), "re:hello");
    EXPECT_EQ(quiet.Receive(100), "<none>");
    // The answers to a peer that never reads went out or were dropped by the kernel: none was
    // refused for a full queue.
    for (const auto& [result, id] : m_log->SendResults())
        EXPECT_NE(result, ULVAR::EE_NET_SENDBUF_FULL);
}

TEST_F(NetUDPServerTest, port_in_use_reports_bind_failure_and_binds_after_ten_seconds_once_free)
{
    // The port is given up while the server waits to bind it again: one the kernel never hands out.
    const std::uint16_t port = port_outside_ephemeral_range();
    ASSERT_NE(port, 0);
    // Held by pointer so that the port can be freed in the middle of the test.
    auto busy = std::make_unique<UDPPeer>(port);
    ASSERT_TRUE(busy->Bound());
    Start(port);
    EXPECT_EQ(BindResults(), std::vector<int>{ULVAR::EE_SERVER_BIND});
    EXPECT_EQ(EchoServer::StateOf(m_server, m_self), ULVAR::NET_STATE_TO_CONNECT);
    // Must come before the clock moves, or the retry would find the port still taken.
    busy.reset();
    // 11,000 ms passes the ten-second retry interval. No timer message is posted here: the server
    // has to notice on its own tick.
    sys::advance_tick_for_test(11000);
    ASSERT_TRUE(WaitFor([&] { return BindResults().size() == 2; }));
    EXPECT_EQ(BindResults()[1], 0);
    UDPPeer peer;
    peer.SendTo(port, "late");
    EXPECT_EQ(peer.Receive(60000), "re:late");
}

// Sends made before the server is bound wait in its queue under its limits.
TEST_F(NetUDPServerTest, queue_refuses_sends_past_its_limit_unless_forced_and_reports_each)
{
    // Created without Start, so it never gets a connect message and nothing drains the queue while
    // the limits are tried.
    auto* server = new EchoServer(m_owner->GetHandle(), m_log);
    m_server = server->GetHandle();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(9);
    struct Case {
        int length;
        int force;
        int expected;
    };
    // Limit 10,241: marks 2,048 and 6,144; forced sends pass until limit + 1 MB.
    const Case cases[] = {
        {10000, 0, 0},
        {1000, 0, 0},
        {1, 0, ULVAR::EE_NET_QUEUE_REFUSED},
        {0x100000, 1, 0},
        {1, 1, ULVAR::EE_NET_QUEUE_REFUSED},
    };
    std::vector<int> results;
    EchoServer::Run(m_server, [&] {
        // The two calls show the edge: 10,240 is rejected with -1 and 10,241 is accepted.
        EXPECT_EQ(server->SetSendBufLimits(10240, 0, 0), -1);
        EXPECT_EQ(server->SetSendBufLimits(10241, 0, 0), 0);
        int id = 1;
        // Queued bytes before each send are 0, 10,000, 11,000, 11,000 and 1,059,576. The second
        // passes because 10,000 is still under 10,241; the third is refused at 11,000. The forced
        // bound is 10,241 + 1,048,576 = 1,058,817, so the forced megabyte is taken at 11,000 and
        // the last byte is refused even with force.
        for (const Case& c : cases) {
            const std::string bytes(static_cast<std::size_t>(c.length), 'q');
            // Ids count from 1, so the refused entries at index 2 and 4 are reported under ids 3
            // and 5.
            results.push_back(server->SendToCopy(bytes.data(), c.length, &to, c.force, id++, 0));
        }
    });
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(results[i], cases[i].expected) << "send " << i;
    const auto reports = m_log->SendResults();
    // A refusal shows up twice with different codes: one returned by the call, another given to
    // OnSendResult. Accepted sends have no report yet, as they are still waiting.
    const std::vector<std::pair<int, int>> refused = {{ULVAR::EE_NET_SENDBUF_FULL, 3}, {ULVAR::EE_NET_SENDBUF_FULL, 5}};
    EXPECT_EQ(reports, refused);
    // Crossing the high mark was reported once to the owner.
    ASSERT_TRUE(WaitFor([&] { return !m_owner->EventsWithId(ULVAR::NET_MSG_FLOW_STATE).empty(); }));
    EXPECT_EQ(m_owner->EventsWithId(ULVAR::NET_MSG_FLOW_STATE).front().param1, ULVAR::CNetClient::FLOW_HIGH);
}

TEST_F(NetUDPServerTest, queued_sends_expire_with_the_code_of_the_state_they_waited_in)
{
    struct Case {
        bool bindFails;
        int expected;
    };
    const Case cases[] = {{false, ULVAR::EE_NET_ITEM_EXPIRED_IDLE}, {true, ULVAR::EE_NET_ITEM_EXPIRED}};
    // Only the test moves the clock: the send is not yet three seconds old at the first flush,
    // however long a busy machine takes.
    sdktest::HeldTickClock held;
    for (const Case& c : cases) {
        // A new log for each case, because both use send id 7.
        m_log = std::make_shared<UDPLog>();
        // Holds its port for the whole case, so a server told to bind there fails. The same port
        // serves as the destination of the queued send.
        UDPPeer busy;
        if (c.bindFails) {
            Start(busy.Port());
        } else {
            // This server is never asked to bind, so its send waits in the idle state.
            m_self = new EchoServer(m_owner->GetHandle(), m_log);
            m_server = m_self->GetHandle();
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(busy.Port());
        EchoServer* server = m_self;
        // The last argument is the send's time-out in milliseconds, 7 its id.
        EchoServer::Run(m_server, [&] { server->SendToCopy("abc", 3, &to, 0, 7, 3000); });
        EchoServer::Run(m_server, [&] { server->FlushSend(); });
        EXPECT_TRUE(m_log->SendResults().empty()) << "expired before its time-out";
        // One millisecond past the time-out of 3,000, yet well short of the ten-second bind retry,
        // so the failed server is still waiting to bind when its send expires.
        sys::advance_tick_for_test(3001);
        EchoServer::Run(m_server, [&] { server->FlushSend(); });
        const std::vector<std::pair<int, int>> expected = {{c.expected, 7}};
        EXPECT_EQ(m_log->SendResults(), expected);
        XBASIC::DestroyObject(m_server);
        // Cleared so that TearDown does not destroy the last server a second time.
        m_server = 0;
    }
}

TEST_F(NetUDPServerTest, send_message_goes_to_the_address_it_names_and_an_address_that_does_not_parse_is_refused)
{
    Start(0);
    UDPPeer peer;
    struct Case {
        const char* ip;
        int sendId;
        int result;
    };
    // The second address fails because 300 exceeds 255, the most a part can hold; the third has no
    // text at all.
    const Case cases[] = {{"127.0.0.1", 21, 0}, {"127.0.0.300", 22, EE_SKT_SEND}, {"", 23, EE_SKT_SEND}};
    for (const Case& c : cases) {
        auto* data = new XData("hi", 2, 1);
        // In this message the send id is the second parameter and the port the third, unlike the
        // plain send message, which carries the id third.
        XBASIC::SendMsg(
            m_server,
            XMSG::NewMsg(ULVAR::NET_MSG_SEND_TO, data->Size(), c.sendId, peer.Port(), data->Data(), c.ip, data));
        // Stands for "no result yet". The wait ends once an entry with this case's id replaces it;
        // the search goes by id because the log also holds the results of earlier cases.
        int result = 1;
        ASSERT_TRUE(WaitFor([&] {
            for (const auto& [r, id] : m_log->SendResults())
                if (id == c.sendId)
                    result = r;
            return result != 1;
        }));
        EXPECT_EQ(result, c.result) << c.ip;
    }
    EXPECT_EQ(peer.Receive(60000), "hi");
    EXPECT_EQ(peer.Receive(100), "<none>") << "only the send with a usable address went out";
}

}  // namespace
}  // namespace sdktest
