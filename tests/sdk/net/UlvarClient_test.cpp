// The client message object over the completion-port back-end (net type 3) and the select
// back-end (net type 1) against loopback peers the tests start: connect, order, partial sends,
// peer faults, flow control, expiry, reconnection and connect time-out on the test clock, late
// connect results, destruction with I/O pending.
#include "ClientRuntime.h"
#include "LoopbackPeers.h"

#include "../base/RuntimeScope.h"
#include "../base/HeldTickClock.h"

#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using sdktest::ClientTest;
using sdktest::Numbered;
using sdktest::TestClient;
using Event = sdktest::TestClient::Event;

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr int kMB = 1 << 20;

// A listener whose connections the test accepts and serves itself.
class ManualServer {
public:
    explicit ManualServer(int receiveBuffer = 0)
    {
        m_listener = listen_on_loopback(m_port, 16);
        if (receiveBuffer > 0)
            setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    ~ManualServer()
    {
        for (int fd : m_accepted)
            close(fd);
        close(m_listener);
    }
    ManualServer(const ManualServer&) = delete;
    ManualServer& operator=(const ManualServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    int Accept()
    {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            m_accepted.push_back(fd);
        return fd;
    }
    void Close(int fd)
    {
        m_accepted.erase(std::remove(m_accepted.begin(), m_accepted.end(), fd), m_accepted.end());
        close(fd);
    }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_accepted;
};

// A loopback port that refuses connections until the test makes it listen.
class LateListener {
public:
    LateListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        m_port = sdktest::LocalPort(m_fd);
    }
    ~LateListener() { close(m_fd); }
    LateListener(const LateListener&) = delete;
    LateListener& operator=(const LateListener&) = delete;
    std::uint16_t Port() const { return m_port; }
    bool Listen() { return listen(m_fd, 4) == 0; }

private:
    int m_fd;
    std::uint16_t m_port;
};

// A listener whose only backlog place is taken: new connects get no answer until Release, after
// which the next one is accepted by AcceptNext (the kernel retries a SYN after about a second).
class SilentPort {
public:
    SilentPort()
    {
        m_listener = listen_on_loopback(m_port, 0);
        m_filler = sdktest::ConnectLoopback(m_port);
        EXPECT_GE(m_filler, 0);
    }
    ~SilentPort()
    {
        for (int fd : {m_listener, m_filler, m_taken, m_next})
            if (fd >= 0)
                close(fd);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    std::uint16_t Port() const { return m_port; }
    void Release() { m_taken = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC); }
    // The next connection, with a receive time-out of 60 s on it (a guard: a read ends as soon as
    // the client closes its end).
    int AcceptNext()
    {
        m_next = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        timeval limit{60, 0};
        setsockopt(m_next, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return m_next;
    }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    int m_filler = -1;
    int m_taken = -1;
    int m_next = -1;
};

bool Connected(const std::vector<Event>& events)
{
    for (const Event& e : events)
        if (e.kind == Event::connect)
            return true;
    return false;
}

// A client whose every delivery of received bytes makes the peer write twice as much again, so
// that its socket never runs dry; it counts the bytes instead of keeping them.
class FeedingClient : public TestClient {
public:
    void Feed(int peer) { m_peer.store(peer); }
    void StopFeeding() { m_peer.store(-1); }
    std::size_t BytesReceived() const { return m_received.load(); }

    int OnRecvData(const char*, int length) override
    {
        m_received += static_cast<std::size_t>(length);
        const int peer = m_peer.load();
        if (peer >= 0) {
            static const std::string more(8192, 'f');
            send(peer, more.data(), more.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        return 0;
    }

private:
    std::atomic<int> m_peer{-1};
    std::atomic<std::size_t> m_received{0};
};

class ClientConnectionTest : public ClientTest {
protected:
    // A client of the net type connected to the port; fails the test when it does not connect.
    TestClient* ConnectedClient(std::uint16_t port, int netType = NET_TYPE_IOEVENT_TCP)
    {
        TestClient* client = NewClient(netType);
        client->ConnectTo(kLoopback, port, 0, 0, 0, 0);
        EXPECT_TRUE(client->WaitFor(Connected));
        const std::vector<Event> connects = client->EventsOf(Event::connect);
        EXPECT_TRUE(!connects.empty() && connects[0].value >= 0);
        return client;
    }
};

TEST_F(ClientConnectionTest, sends_arrive_in_order_and_every_tracked_send_is_reported_once)
{
    for (int netType : {NET_TYPE_IOEVENT_TCP, NET_TYPE_SELECT_TCP}) {
        sdktest::LoopbackServer echo(sdktest::LoopbackServer::Mode::echo);
        TestClient* client = ConnectedClient(echo.Port(), netType);
        std::string expected;
        client->Run([&] {
            for (int i = 0; i < 200; ++i) {
                const std::string piece = Numbered(1 + (i * 977) % 20000, static_cast<unsigned>(i));
                expected += piece;
                EXPECT_EQ(client->SendCopy(piece.data(), static_cast<int>(piece.size()), 0, i, 0), 0);
            }
        });
        ASSERT_TRUE(client->WaitForReceived(expected.size())) << netType;
        EXPECT_TRUE(client->Received() == expected) << netType;
        ASSERT_TRUE(client->WaitForCount(Event::send_result, 200));
        const std::vector<Event> results = client->EventsOf(Event::send_result);
        ASSERT_EQ(results.size(), 200u);
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(results[i].sendId, i);
            EXPECT_EQ(results[i].value, netType == NET_TYPE_SELECT_TCP ? EE_SKT_SENT : 0);
        }
    }
}

TEST_F(ClientConnectionTest, send_larger_than_the_socket_buffers_reaches_a_slow_reader_whole)
{
    ManualServer server(16384);
    TestClient* client = NewClient();
    client->Run([&] { client->GetNetObject()->SetSendBufSize(16384); });
    client->ConnectTo(kLoopback, server.Port(), 0, 0, 0, 0);
    const int peer = server.Accept();
    ASSERT_TRUE(client->WaitFor(Connected));
    const std::string bytes = Numbered(4 * kMB, 9);
    client->Run([&] { client->SendCopy(bytes.data(), static_cast<int>(bytes.size()), 0, 7, 0); });
    std::string got;
    char chunk[3000];
    while (got.size() < bytes.size()) {
        const ssize_t n = recv(peer, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0);
        got.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(got == bytes);
    ASSERT_TRUE(client->WaitForCount(Event::send_result, 1));
    const std::vector<Event> results = client->EventsOf(Event::send_result);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value, 0);
    EXPECT_EQ(results[0].sendId, 7);
}

TEST_F(ClientConnectionTest, peer_faults_end_the_connection_with_receive_error)
{
    struct Case {
        const char* name;
        std::function<void(ManualServer&, int)> fault;
        std::string before;  // bytes the client still gets
    };
    const Case cases[] = {
        {"reset",
         [](ManualServer& server, int fd) {
             linger hard{1, 0};
             setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
             server.Close(fd);
         },
         ""},
        {"half close",
         [](ManualServer&, int fd) {
             sdktest::WriteAll(fd, "last words");
             shutdown(fd, SHUT_WR);
         },
         "last words"},
    };
    for (const Case& c : cases) {
        ManualServer server;
        TestClient* client = NewClient();
        client->ConnectTo(kLoopback, server.Port(), 0, 0, 0, 0);
        const int peer = server.Accept();
        ASSERT_TRUE(client->WaitFor(Connected)) << c.name;
        c.fault(server, peer);
        ASSERT_TRUE(client->WaitForCount(Event::disconnect, 1)) << c.name;
        EXPECT_EQ(client->EventsOf(Event::disconnect)[0].value, EE_SKT_RECV) << c.name;
        EXPECT_EQ(client->Received(), c.before) << c.name;
        EXPECT_EQ(client->StateNow(), CUlvarClient::STATE_DISCONNECTED) << c.name;
    }
}

// The receive of the closed connection is still out when the new connect starts: the new
// connection does not wait for it (nor for the 10 s reconnect).
TEST_F(ClientConnectionTest, connect_right_after_close_starts_at_once)
{
    sdktest::LoopbackServer echo(sdktest::LoopbackServer::Mode::echo);
    TestClient* client = ConnectedClient(echo.Port());
    client->Run([&] {
        client->Close();
        EXPECT_EQ(client->Connect(), 0);
        EXPECT_EQ(client->GetState(), CUlvarClient::STATE_CONNECTING);
    });
    ASSERT_TRUE(client->WaitForCount(Event::connect, 2));
    EXPECT_GE(client->EventsOf(Event::connect)[1].value, 0);
    client->Run([&] { client->SendCopy("again", 5, 0, 1, 0); });
    ASSERT_TRUE(client->WaitForReceived(5));
    EXPECT_EQ(client->Received(), "again");
}

TEST_F(ClientConnectionTest, refusing_port_fails_the_connect_and_leaves_the_client_disconnected)
{
    sdktest::RefusingPort refusing;
    TestClient* client = NewClient();
    client->ConnectTo(kLoopback, refusing.Port(), 0, 0, 0, 0);
    ASSERT_TRUE(client->WaitFor(Connected));
    EXPECT_EQ(client->EventsOf(Event::connect)[0].value, EE_SKT_CONNECT);
    EXPECT_EQ(client->StateNow(), CUlvarClient::STATE_DISCONNECTED);
}

TEST_F(ClientConnectionTest, reconnects_ten_seconds_after_a_failure_on_the_test_clock)
{
    LateListener port;
    TestClient* client = NewClient();
    client->ConnectTo(kLoopback, port.Port(), 0, 0, 0, 0);
    ASSERT_TRUE(client->WaitFor(Connected));
    EXPECT_EQ(client->EventsOf(Event::connect)[0].value, EE_SKT_CONNECT);
    const auto tick = [&] { client->Run([&] { client->OnTimer(sys::tick_ms()); }); };
    tick();
    EXPECT_EQ(client->EventsOf(Event::connect).size(), 1u);

    // The port starts listening; the next attempt is due 10 s after the last one.
    ASSERT_TRUE(port.Listen());
    sys::advance_tick_for_test(10001);
    tick();
    ASSERT_TRUE(client->WaitForCount(Event::connect, 2));
    EXPECT_GE(client->EventsOf(Event::connect)[1].value, 0);
    EXPECT_EQ(client->StateNow(), CUlvarClient::STATE_CONNECTED);
}

TEST_F(ClientConnectionTest,
       connect_without_answer_fails_with_1000_after_fifteen_seconds_and_its_late_result_is_ignored)
{
    SilentPort silent;
    TestClient* client = NewClient();
    client->Run([&] { client->SetReconnectTime(0); });
    client->ConnectTo(kLoopback, silent.Port(), 0, 0, 0, 0);
    client->Run([&] {
        EXPECT_EQ(client->GetState(), CUlvarClient::STATE_CONNECTING);
        client->OnTimer(sys::tick_ms());
    });
    EXPECT_TRUE(client->Events().empty());
    sys::advance_tick_for_test(15001);
    client->Run([&] { client->OnTimer(sys::tick_ms()); });
    ASSERT_TRUE(client->WaitForCount(Event::disconnect, 1));
    EXPECT_EQ(client->EventsOf(Event::disconnect)[0].value, EE_SKT_CONNECT);
    // The abandoned connect comes back failed through the port, after the handler above: by the
    // time two more handler runs have passed it has been handled, and ignored.
    client->Run([] {});
    client->Run([] {});
    EXPECT_TRUE(client->EventsOf(Event::connect).empty());
    EXPECT_EQ(client->EventsOf(Event::disconnect).size(), 1u);
    EXPECT_EQ(client->StateNow(), CUlvarClient::STATE_DISCONNECTED);
}

// The connect thread of an earlier attempt reports after the client has moved on and connected
// elsewhere: its socket is closed, not adopted, and the current connection stays.
TEST_F(ClientConnectionTest, late_connect_result_of_an_earlier_attempt_is_not_adopted)
{
    // The first attempt's connect time-out passes only when the test moves the clock, which it
    // never does: the kernel's retry of its SYN gets through however late a busy machine releases it.
    sdktest::HeldTickClock held;
    SilentPort slow;
    sdktest::LoopbackServer echo(sdktest::LoopbackServer::Mode::echo);
    TestClient* client = NewClient(NET_TYPE_SELECT_TCP);
    client->ConnectTo(kLoopback, slow.Port(), 0, 0, 0, 0);
    client->Run([] {});
    client->ConnectTo(kLoopback, echo.Port(), 0, 0, 0, 0);
    ASSERT_TRUE(client->WaitFor(Connected));
    ASSERT_GE(client->EventsOf(Event::connect)[0].value, 0);
    const XSOCKET current = client->SocketNow();

    // The first attempt now connects; its result must change nothing.
    slow.Release();
    const int late = slow.AcceptNext();
    ASSERT_GE(late, 0);
    char byte;
    EXPECT_EQ(recv(late, &byte, 1, 0), 0) << "the late socket is closed, not adopted";
    client->Run([] {});
    EXPECT_EQ(client->EventsOf(Event::connect).size(), 1u);
    EXPECT_EQ(client->SocketNow(), current);
    client->Run([&] { client->SendCopy("still here", 10, 0, 1, 0); });
    ASSERT_TRUE(client->WaitForReceived(10));
    EXPECT_EQ(client->Received(), "still here");
}

TEST_F(ClientConnectionTest, slow_reader_moves_the_flow_state_and_the_full_queue_refuses_sends)
{
    ManualServer server(16384);
    sdktest::Probe* user = new sdktest::Probe;
    user->AddRef();
    TestClient* client = NewClient();
    client->Run([&] {
        client->GetNetObject()->SetSendBufSize(16384);
        client->SetUserHandle(user->GetHandle());
    });
    client->ConnectTo(kLoopback, server.Port(), 0, 0, 0, 0);
    const int peer = server.Accept();
    ASSERT_TRUE(client->WaitFor(Connected));

    // Nothing completes while the handler runs: the queue grows by whole chunks.
    const std::string chunk = Numbered(64 * 1024);
    const int size = static_cast<int>(chunk.size());
    int id = 0;
    int refusedPlain = -1;
    int refusedForced = -1;
    client->Run([&] {
        while (client->SendCopy(chunk.data(), size, 0, id, 0) == 0)
            ++id;
        refusedPlain = id++;
        EXPECT_EQ(client->GetQueuedBytes(), 0x500000);
        while (client->SendCopy(chunk.data(), size, 1, id, 0) == 0)
            ++id;
        refusedForced = id++;
        EXPECT_EQ(client->GetQueuedBytes(), 0x600000);
    });
    const int accepted = id - 2;
    EXPECT_EQ(accepted, 96);

    std::size_t total = 0;
    char buffer[65536];
    while (total < static_cast<std::size_t>(accepted) * chunk.size()) {
        const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        total += static_cast<std::size_t>(n);
    }
    ASSERT_TRUE(client->WaitForCount(Event::send_result, static_cast<std::size_t>(accepted) + 2));
    int ok = 0;
    for (const Event& e : client->EventsOf(Event::send_result)) {
        if (e.sendId == refusedPlain || e.sendId == refusedForced)
            EXPECT_EQ(e.value, EE_NET_SEND_REFUSED);
        else
            ok += e.value == 0 ? 1 : 0;
    }
    EXPECT_EQ(ok, accepted);
    ASSERT_TRUE(sdktest::WaitFor([&] { return user->Count() >= 2; }));
    std::vector<int> states;
    for (const auto& seen : user->History())
        if (seen.id == XMSG_NET_FLOW_STATE)
            states.push_back(seen.param1);
    EXPECT_EQ(states, (std::vector<int>{CUlvarClient::FLOW_HIGH, CUlvarClient::FLOW_LOW}));
    client->Run([&] { EXPECT_EQ(client->GetQueuedBytes(), 0); });
    XBASIC::DestroyObject(user->GetHandle(), 0);
    user->Release();
}

TEST_F(ClientConnectionTest, close_answers_every_send_in_flight_once)
{
    ManualServer server(16384);
    TestClient* client = NewClient();
    client->Run([&] { client->GetNetObject()->SetSendBufSize(16384); });
    client->ConnectTo(kLoopback, server.Port(), 0, 0, 0, 0);
    server.Accept();
    ASSERT_TRUE(client->WaitFor(Connected));
    const std::string bytes = Numbered(kMB);
    client->Run([&] {
        for (int i = 0; i < 4; ++i)
            client->SendCopy(bytes.data(), static_cast<int>(bytes.size()), 0, i, 0);
        client->Close();
    });
    ASSERT_TRUE(client->WaitForCount(Event::send_result, 4));
    client->Run([] {});
    const std::vector<Event> results = client->EventsOf(Event::send_result);
    ASSERT_EQ(results.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i].sendId, i);
        EXPECT_TRUE(results[i].value == 0 || results[i].value == XBASIC::EE_CANCELLED);
    }
    EXPECT_EQ(results[3].value, XBASIC::EE_CANCELLED);
    EXPECT_TRUE(client->EventsOf(Event::disconnect).empty());
}

TEST_F(ClientConnectionTest, queued_sends_expire_with_1008_while_disconnected_and_1009_while_idle)
{
    // Only the test moves the clock: the sends are not yet three seconds old when first flushed,
    // however long a busy machine takes.
    sdktest::HeldTickClock held;
    LateListener refusing;
    TestClient* disconnected = NewClient();
    disconnected->ConnectTo(kLoopback, refusing.Port(), 0, 0, 0, 0);
    ASSERT_TRUE(disconnected->WaitFor(Connected));
    TestClient* idle = NewClient();
    for (TestClient* client : {disconnected, idle}) {
        client->Run([&] {
            EXPECT_EQ(client->SendCopy("late", 4, 0, -1, 3000), 0);
            client->FlushSend();
        });
        EXPECT_TRUE(client->EventsOf(Event::send_result).empty());
    }
    sys::advance_tick_for_test(3000);
    for (TestClient* client : {disconnected, idle})
        client->Run([&] { client->FlushSend(); });
    const std::vector<Event> a = disconnected->EventsOf(Event::send_result);
    const std::vector<Event> b = idle->EventsOf(Event::send_result);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].value, EE_NET_SEND_EXPIRED);
    EXPECT_EQ(a[0].sendId, -1);
    EXPECT_EQ(b[0].value, EE_NET_SEND_EXPIRED_IDLE);
    EXPECT_EQ(b[0].sendId, -1);
    idle->Run([&] { EXPECT_EQ(idle->GetQueuedBytes(), 0); });
}

TEST_F(ClientConnectionTest, close_fails_queued_sends_with_90000_and_clear_send_reports_nothing)
{
    TestClient* client = NewClient();
    client->Run([&] {
        client->SendCopy("a", 1, 0, 1, 0);
        client->SendCopy("b", 1, 0, 2, 0);
        client->SendCopy("c", 1, 0, -1, 0);
        EXPECT_EQ(client->ClearSend(2), 2);
        client->Close();
        EXPECT_EQ(client->GetQueuedBytes(), 0);
    });
    const std::vector<Event> results = client->EventsOf(Event::send_result);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].value, XBASIC::EE_CANCELLED);
    EXPECT_EQ(results[0].sendId, 1);
    EXPECT_EQ(results[1].value, XBASIC::EE_CANCELLED);
    EXPECT_EQ(results[1].sendId, -1);
}

TEST_F(ClientConnectionTest, client_without_back_end_refuses_sends_and_ignores_connects)
{
    TestClient* client = NewClient(NET_TYPE_NONE);
    client->Run([&] { EXPECT_EQ(client->SendCopy("x", 1, 0, 5, 0), EE_SKT_QUEUE_FULL); });
    const std::vector<Event> results = client->EventsOf(Event::send_result);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value, EE_NET_SEND_REFUSED);
    client->ConnectTo(kLoopback, 1, 0, 0, 0, 0);
    client->Run([&] { EXPECT_EQ(client->GetState(), CUlvarClient::STATE_IDLE); });
}

TEST_F(ClientConnectionTest, send_limits_are_taken_or_derived_and_reported_through_messages)
{
    sdktest::Probe* asker = new sdktest::Probe;
    asker->AddRef();
    TestClient* client = NewClient();
    client->Run([&] { client->SetUserHandle(asker->GetHandle()); });
    // (10240, 0, 0) changes nothing: 10,241 queued bytes stay below the default high mark.
    XBASIC::SendMsg(client->GetHandle(), XMSG::NewMsg(XMSG_NET_SET_SEND_LIMITS, 10240, 0, 0));
    const std::string bytes = Numbered(10241);
    client->Run([&] {
        EXPECT_EQ(client->SendCopy(bytes.data(), 10241, 0, 1, 0), 0);
        EXPECT_EQ(client->GetFlowState(), CUlvarClient::FLOW_NORMAL);
        EXPECT_EQ(client->ClearSend(-1), 0);
    });
    // (10241, 0, 0) derives the marks 2,048 and 6,144.
    client->Run([&] {
        EXPECT_EQ(client->SetSendBufLimits(10241, 0, 0), 0);
        EXPECT_EQ(client->SendCopy(bytes.data(), 6144, 0, 2, 0), 0);
        EXPECT_NE(client->GetFlowState(), CUlvarClient::FLOW_HIGH);
        EXPECT_EQ(client->SendCopy(bytes.data(), 1, 0, 3, 0), 0);
        EXPECT_EQ(client->GetFlowState(), CUlvarClient::FLOW_HIGH);
        EXPECT_EQ(client->SendCopy(bytes.data(), 4096, 0, 4, 0), 0);
        EXPECT_EQ(client->SendCopy(bytes.data(), 1, 0, 5, 0), EE_SKT_QUEUE_FULL);
        // A ceiling of 0x3200000 or more falls back to derived marks; explicit ones below it stay.
        EXPECT_EQ(client->SetSendBufLimits(0x3200000, 1, 2), 0);
        EXPECT_EQ(client->SetSendBufLimits(10240, 0, 0), -1);
        EXPECT_EQ(client->SetSendBufLimits(0x500000, 0x100000, 0x300000), 0);
    });
    XBASIC::SendMsg(client->GetHandle(), XMSG::NewMsgFrom(asker->GetHandle(), XMSG_NET_GET_QUEUED_BYTES));
    XBASIC::SendMsg(
        client->GetHandle(),
        XMSG::NewMsgFrom(asker->GetHandle(), XMSG_NET_GET_FLOW_STATE, 0, 0, 0, nullptr, nullptr, nullptr, 77));
    ASSERT_TRUE(sdktest::WaitFor([&] {
        int n = 0;
        for (const auto& seen : asker->History())
            n += seen.id == XMSG_NET_GET_QUEUED_BYTES || (seen.id == XMSG_NET_FLOW_STATE && seen.param4 == 77);
        return n == 2;
    }));
    for (const auto& seen : asker->History()) {
        if (seen.id == XMSG_NET_GET_QUEUED_BYTES) {
            EXPECT_EQ(seen.param1, 6144 + 1 + 4096);
        }
        if (seen.id == XMSG_NET_FLOW_STATE && seen.param4 == 77) {
            EXPECT_EQ(seen.param2, 6144 + 1 + 4096);
            EXPECT_EQ(seen.sender, client->GetHandle());
        }
    }
    XBASIC::DestroyObject(asker->GetHandle(), 0);
    asker->Release();
}

TEST_F(ClientConnectionTest, adopted_socket_serves_the_client_and_is_never_reconnected)
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 4);
    const int outside = sdktest::ConnectLoopback(port);
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    TestClient* client = NewClient();
    XBASIC::SendMsg(client->GetHandle(),
                    XMSG::NewMsgFrom(XHandle(0x1234), XMSG_NET_ADOPT_SOCKET, accepted, sdktest::LocalPort(outside), 0,
                                     nullptr, " 127.0.0.1 "));
    ASSERT_TRUE(client->WaitFor(Connected));
    EXPECT_EQ(client->EventsOf(Event::connect)[0].value, accepted);
    sdktest::WriteAll(outside, "from outside");
    ASSERT_TRUE(client->WaitForReceived(12));
    EXPECT_EQ(client->Received(), "from outside");
    client->Run([&] { client->SendCopy("reply", 5, 0, 1, 0); });
    EXPECT_EQ(sdktest::ReadExactly(outside, 5), "reply");

    close(outside);
    ASSERT_TRUE(client->WaitForCount(Event::disconnect, 1));
    EXPECT_EQ(client->EventsOf(Event::disconnect)[0].value, EE_SKT_RECV);
    sys::advance_tick_for_test(10001);
    client->Run([&] { client->OnTimer(sys::tick_ms()); });
    EXPECT_EQ(client->EventsOf(Event::connect).size(), 1u);
    EXPECT_EQ(client->StateNow(), CUlvarClient::STATE_DISCONNECTED);
}

TEST_F(ClientConnectionTest, owner_destroyed_with_io_pending_frees_everything_without_late_events)
{
    ManualServer server(16384);
    const int before = sdktest::OpenSockets();
    const int alive = TestClient::Live().load();
    auto* client = new TestClient;
    client->AddRef();
    client->Run([&] { client->GetNetObject()->SetSendBufSize(16384); });
    client->ConnectTo(kLoopback, server.Port(), 0, 0, 0, 0);
    const int peer = server.Accept();
    ASSERT_TRUE(client->WaitFor(Connected));
    const std::string bytes = Numbered(2 * kMB);
    client->Run([&] {
        for (int i = 0; i < 4; ++i)
            client->SendCopy(bytes.data(), static_cast<int>(bytes.size()), 0, i, 0);
    });
    XBASIC::DestroyObject(client->GetHandle(), 0);
    EXPECT_EQ(client->LateEvents(), 0);
    client->Release();
    ASSERT_TRUE(sdktest::WaitFor([&] {
        XBASIC::DrainReleaseQueue();
        return TestClient::Live().load() == alive;
    }));
    // The connection ends: the peer reads what had come and then the end.
    char buffer[65536];
    ssize_t n;
    while ((n = recv(peer, buffer, sizeof buffer, 0)) > 0) {
    }
    EXPECT_LE(n, 0);
    ASSERT_TRUE(sdktest::WaitFor([&] { return sdktest::OpenSockets() == before + 1; }));
}

// Destroyed while its handler runs: the handle is gone at once, so the receive that completes
// meanwhile reaches no owner and the port frees it. The handler still running, a timer message
// among them, must not look at that receive again.
TEST_F(ClientConnectionTest, a_receive_freed_by_the_port_while_the_handler_runs_is_not_looked_at_again)
{
    ManualServer server;
    const int alive = TestClient::Live().load();
    auto* client = new TestClient;
    client->AddRef();
    client->ConnectTo(kLoopback, server.Port(), 0, 0, 0, 0);
    const int peer = server.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(client->WaitFor(Connected));
    client->Run([] {});  // the receive is armed by now
    const XHandle handle = client->GetHandle();

    std::promise<void> entered;
    std::promise<void> go_on;
    std::shared_future<void> released = go_on.get_future().share();
    auto* task = new sdktest::HandlerTask([&] {
        entered.set_value();
        released.wait();
        // What the client's timer does: arm the receive again unless one is out.
        XMSG* timer = XMSG::NewMsg(XMSG_NET_TIMER);
        timer->AddRef();
        client->OnMsg(timer);
        timer->Release();
    });
    task->AddRef();
    std::future<void> done = task->Done();
    ASSERT_GE(XBASIC::SendMsg(handle, XMSG::NewMsg(TestClient::kRunTask, 0, 0, 0, nullptr, nullptr, task)), 0);
    entered.get_future().wait();
    std::thread destroyer([&] { XBASIC::DestroyObject(handle, 0); });
    ASSERT_TRUE(sdktest::WaitFor([&] { return XBASIC::IsObjExist(handle) == 0; }));
    // The receive completes for an owner without a handle: the port frees it and closes the
    // socket, which the peer reads as the end.
    ASSERT_EQ(send(peer, "late", 4, MSG_NOSIGNAL), 4);
    pollfd end{peer, POLLIN, 0};
    ASSERT_EQ(poll(&end, 1, 60000), 1);
    char byte;
    EXPECT_EQ(recv(peer, &byte, 1, 0), 0);
    go_on.set_value();
    EXPECT_EQ(done.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    destroyer.join();
    task->Release();
    client->Release();
    ASSERT_TRUE(sdktest::WaitFor([&] {
        XBASIC::DrainReleaseQueue();
        return TestClient::Live().load() == alive;
    }));
}

TEST_F(ClientConnectionTest, close_after_drain_ends_a_client_whose_queue_never_empties_after_ten_seconds)
{
    const int alive = TestClient::Live().load();
    auto* client = new TestClient;
    client->AddRef();
    client->Run([&] {
        client->SendCopy("stuck", 5, 0, 1, 0);
        client->CloseAfterDrain(75);
    });
    client->Run([] {});
    EXPECT_EQ(TestClient::Live().load(), alive + 1);
    const XHandle handle = client->GetHandle();
    sys::advance_tick_for_test(11000);
    ASSERT_TRUE(sdktest::WaitFor([&] { return XBASIC::IsObjExist(handle) == 0; }));
    client->Release();
    ASSERT_TRUE(sdktest::WaitFor([&] {
        XBASIC::DrainReleaseQueue();
        return TestClient::Live().load() == alive;
    }));
}

TEST_F(ClientConnectionTest, peer_that_never_lets_the_socket_run_dry_does_not_hold_the_client_handler)
{
    ManualServer server;
    auto* client = new FeedingClient;
    client->AddRef();
    client->ConnectTo(kLoopback, server.Port(), 0, 0, 0, 0);
    const int peer = server.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(client->WaitFor(Connected));
    client->Feed(peer);
    const std::string first(8192, 'f');
    ASSERT_EQ(send(peer, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    ASSERT_TRUE(sdktest::WaitFor([&] { return client->BytesReceived() >= 4u * kMB; }));

    // Another message of the client's runs while the bytes keep coming.
    auto ranWhileFed = std::make_shared<std::atomic<bool>>(false);
    client->Run([client, ranWhileFed] {
        ranWhileFed->store(client->BytesReceived() > 0);
        client->StopFeeding();
    });
    client->StopFeeding();
    EXPECT_TRUE(ranWhileFed->load());
    XBASIC::DestroyObject(client->GetHandle(), 0);
    client->Release();
}

}  // namespace

namespace {

// Waits (10 s at most) until the worker has taken every byte out of the socket.
bool ReadOutByWorker(int socket)
{
    for (int i = 0; i < 10000; ++i) {
        int queued = 0;
        if (ioctl(socket, FIONREAD, &queued) == 0 && queued == 0)
            return true;
        sys::sleep_ms(1);
    }
    return false;
}

// Waits (10 s at most) until the worker has dropped the socket's entry (after an error it saw).
bool DroppedByWorker(int socket)
{
    for (int i = 0; i < 10000; ++i) {
        XHandle entry = 0;
        SKT_GetSelectHandle(entry, socket);
        if (entry == 0)
            return true;
        sys::sleep_ms(1);
    }
    return false;
}

// Waits (10 s at most) until the descriptor number is free again.
bool Closed(int fd)
{
    for (int i = 0; i < 10000; ++i) {
        if (fcntl(fd, F_GETFD) < 0)
            return true;
        sys::sleep_ms(1);
    }
    return false;
}

}  // namespace

// The peer's bytes reach the worker while the handler is busy closing and reconnecting: they
// belong to the closed connection and never reach the new one's owner.
TEST_F(ClientConnectionTest, select_bytes_of_a_closed_connection_are_dropped)
{
    ManualServer server;
    TestClient* client = NewClient(NET_TYPE_SELECT_TCP);
    client->ConnectTo(kLoopback, server.Port(), 0, 0, 0, 0);
    const int first = server.Accept();
    ASSERT_TRUE(client->WaitFor(Connected));
    client->Run([&] {
        sdktest::WriteAll(first, "old connection");
        EXPECT_TRUE(ReadOutByWorker(client->GetSocket()));
        client->Close();
        EXPECT_GE(client->Connect(), 0);
    });
    const int second = server.Accept();
    ASSERT_TRUE(client->WaitForCount(Event::connect, 2));
    sdktest::WriteAll(second, "fresh");
    ASSERT_TRUE(client->WaitForReceived(5));
    EXPECT_EQ(client->Received(), "fresh");
}

// The old socket's error reaches the worker before the handler closes it, and the new connection
// gets the same descriptor number: the error is the old connection's and leaves the new one be.
TEST_F(ClientConnectionTest, select_error_of_a_closed_socket_leaves_the_new_one_with_its_number_alone)
{
    ManualServer server;
    TestClient* client = NewClient(NET_TYPE_SELECT_TCP);
    client->ConnectTo(kLoopback, server.Port(), 0, 0, 0, 0);
    const int first = server.Accept();
    ASSERT_TRUE(client->WaitFor(Connected));
    int old = -1;
    client->Run([&] {
        old = client->GetSocket();
        // The peer's end (its descriptor stays open, so that the old number is the lowest free one
        // once the worker has closed it).
        shutdown(first, SHUT_WR);
        EXPECT_TRUE(DroppedByWorker(old));
        client->Close();
        EXPECT_TRUE(Closed(old));
        EXPECT_GE(client->Connect(), 0);
    });
    const int second = server.Accept();
    ASSERT_TRUE(client->WaitForCount(Event::connect, 2));
    ASSERT_GE(client->EventsOf(Event::connect)[1].value, 0);
    const std::size_t disconnects = client->EventsOf(Event::disconnect).size();
    // Handled after the error, which was queued before the connect result.
    ASSERT_EQ(client->SocketNow(), old) << "the new socket did not get the old number";
    EXPECT_EQ(client->StateNow(), CUlvarClient::STATE_CONNECTED);
    EXPECT_EQ(client->EventsOf(Event::disconnect).size(), disconnects);
    sdktest::WriteAll(second, "alive");
    ASSERT_TRUE(client->WaitForReceived(5));
    EXPECT_EQ(client->Received(), "alive");
}

// A peer that writes without pause to an owner that takes nothing: the worker stops reading once
// the owner holds its bound of undelivered bytes, so the peer's writes stall; every byte arrives
// in order once the owner takes them again.
TEST_F(ClientConnectionTest, select_reading_stops_while_the_owner_holds_its_bound_and_resumes_when_it_drains)
{
    ManualServer server;
    TestClient* client = NewClient(NET_TYPE_SELECT_TCP);
    client->ConnectTo(kLoopback, server.Port(), 0, 0, 0, 0);
    const int peer = server.Accept();
    ASSERT_TRUE(client->WaitFor(Connected));
    // Small socket buffers on both ends, so that what the peer gets written shows the client's
    // bound: the kernel grows a receive buffer it was left to size as fast as it is read, up to
    // tens of MB on some machines.
    int small = 65536;
    setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    int clientSocket = -1;
    client->Run([&] { clientSocket = client->GetSocket(); });
    ASSERT_GE(clientSocket, 0);
    ASSERT_EQ(setsockopt(clientSocket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);

    // The handler is held for as long as the peer writes (however long a sanitizer build takes).
    std::promise<void> gateOpen;
    std::shared_future<void> gate = gateOpen.get_future().share();
    std::promise<void> handlerHeld;
    auto* hold = new sdktest::HandlerTask([&] {
        handlerHeld.set_value();
        gate.wait();
    });
    hold->AddRef();
    std::future<void> released = hold->Done();
    ASSERT_GE(XBASIC::SendMsg(client->GetHandle(), XMSG::NewMsg(TestClient::kRunTask, 0, 0, 0, nullptr, nullptr, hold)),
              0);
    handlerHeld.get_future().wait();

    const std::string all = Numbered(24 * kMB, 7);
    std::size_t sent = 0;
    // Writes until the peer could write nothing for a second.
    while (sent < all.size()) {
        pollfd room{peer, POLLOUT, 0};
        if (poll(&room, 1, 1000) <= 0)
            break;
        const ssize_t n = send(peer, all.data() + sent, all.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
    }
    // The bound (5 MB), one read pass (1 MB) and what the two sockets buffer (some 256 KB).
    EXPECT_LT(sent, static_cast<std::size_t>(8 * kMB));

    gateOpen.set_value();
    released.wait();
    hold->Release();
    std::thread writer([&] {
        if (sent < all.size())
            sdktest::WriteAll(peer, all.substr(sent));
    });
    // Waits for as long as the bytes keep coming (a sanitizer build moves them slowly).
    std::size_t before = 0;
    while (!client->WaitForReceived(all.size())) {
        const std::size_t now = client->Received().size();
        if (now == before)
            break;
        before = now;
    }
    writer.join();
    EXPECT_TRUE(client->Received() == all);
}
