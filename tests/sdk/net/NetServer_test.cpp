#include "BusyHandler.h"
#include "ClientRuntime.h"
#include "LoopbackPeers.h"
#include "support/loopback_listener.h"
#include "../base/StdoutCapture.h"
#include "../base/HeldTickClock.h"

#include "base/HandleCalls.h"
#include "base/XLog.h"
#include "net/NetServer.h"
#include "net/TCPHitTest.h"

#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sdktest {
namespace {

// A taker of connections: records message 37 and owns the socket it was given.
class Taker : public SocketOwner {
public:
    ~Taker() override
    {
        for (const Event& e : EventsWithId(ULVAR::SERVER_MSG_ADOPT))
            close(e.param1);
    }
};

// What the accept callback of a test server saw and answers.
struct Decider {
    std::mutex mutex;
    std::vector<std::string> seen;  // the bytes of every call, in order
    std::atomic<int> calls{0};
    std::atomic<int> emptyCalls{0};
    std::string complete;  // the first packet the taker gets
    int taker = 0;
    bool refuseOthers = false;
    // Runs on the server's thread with the bytes of every call (under the mutex), when set.
    std::function<void(const std::string&)> hook;

    static void Callback(int* handle, int, const sockaddr_in*, std::uint64_t, const char* bytes, int count,
                         std::uint64_t user)
    {
        auto* self = reinterpret_cast<Decider*>(user);
        std::string got(bytes != nullptr ? bytes : "", static_cast<std::size_t>(count > 0 ? count : 0));
        {
            std::lock_guard<std::mutex> hold(self->mutex);
            self->seen.push_back(got);
            if (self->hook)
                self->hook(got);
        }
        ++self->calls;
        if (count == 0)
            ++self->emptyCalls;
        if (got == self->complete && !got.empty())
            *handle = self->taker;
        else if (self->refuseOthers && count > 0)
            *handle = ULVAR::ACCEPT_REFUSE;
        else
            *handle = ULVAR::ACCEPT_MORE;
    }
};

class NetServerTest : public testing::Test {
protected:
    // A server on a port of the kernel's choosing; waits for its listen result.
    XHandle StartServer(Decider* decider, int flags, int port = 0)
    {
        ULVAR::SListenParam param{};
        std::strcpy(param.address, "127.0.0.1");
        param.port = port;
        param.callback = decider != nullptr ? &Decider::Callback : nullptr;
        param.user = reinterpret_cast<std::uint64_t>(decider);
        param.flags = flags;
        const XHandle server = ULVAR::CreateTCPServer(m_owner->GetHandle(), &param);
        EXPECT_TRUE(WaitFor([&] { return !m_owner->EventsWithId(ULVAR::SERVER_MSG_LISTEN_RESULT).empty(); }));
        return server;
    }
    int ListenResult() { return m_owner->EventsWithId(ULVAR::SERVER_MSG_LISTEN_RESULT).front().param1; }
    std::vector<int> ListenResults()
    {
        std::vector<int> results;
        for (const auto& e : m_owner->EventsWithId(ULVAR::SERVER_MSG_LISTEN_RESULT))
            results.push_back(e.param1);
        return results;
    }
    // A listening server whose callback hands `complete` to the taker (when given); its port. The
    // port is one the kernel never hands out: some tests have the server give its port up and bind it
    // again, where another process's connection could be given a port of the kernel's choosing.
    std::uint16_t Listen(int flags, const std::string& complete = "never", Taker* taker = nullptr)
    {
        decider.complete = complete;
        decider.taker = taker != nullptr ? taker->GetHandle().Value() : 0;
        const std::uint16_t port = port_outside_ephemeral_range();
        EXPECT_NE(port, 0);
        m_server = StartServer(&decider, flags, port);
        EXPECT_EQ(ListenResult(), 0);
        return port;
    }

    Decider decider;
    XHandle m_server = 0;

    ClientRuntime m_runtime;
    SocketOwner* m_owner = new SocketOwner;

    void TearDown() override
    {
        if (m_server.Value() != 0)
            XBASIC::DestroyObject(m_server);
        XBASIC::DestroyObject(m_owner->GetHandle());
    }
};

// What the server sends until it closes the connection. The bound only keeps a failing run from
// hanging: every case ends as soon as the server closes.
std::string ReadUntilClosed(int fd)
{
    std::string all;
    char buffer[256];
    const std::uint64_t end = sys::tick_ms() + 60000;
    while (sys::tick_ms() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return all + (n == 0 ? "<closed>" : "<error>");
        all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
}

TEST_F(NetServerTest, hit_test_reports_zero_for_a_listening_port_and_minus_1000_for_a_closed_one)
{
    LoopbackServer open(LoopbackServer::Mode::hold);
    RefusingPort closed;
    struct Case {
        std::uint16_t port;
        int expected;
    };
    const Case cases[] = {{open.Port(), 0}, {closed.Port(), -1000}};
    for (const Case& c : cases) {
        auto* requester = new SocketOwner;
        const XHandle test = CreateTCPHitTest(requester->GetHandle(), "127.0.0.1", c.port);
        ASSERT_TRUE(WaitFor([&] { return !requester->EventsWithId(NET_MSG_HIT_TEST_RESULT).empty(); }));
        const auto result = requester->EventsWithId(NET_MSG_HIT_TEST_RESULT).front();
        EXPECT_EQ(result.param1, c.expected);
        EXPECT_EQ(result.param2, c.port);
        EXPECT_EQ(result.str, "127.0.0.1");
        EXPECT_TRUE(WaitFor([&] { return XBASIC::IsObjExist(test) <= 0; }));
        XBASIC::DestroyObject(requester->GetHandle());
    }
}

TEST_F(NetServerTest, first_packet_in_pieces_is_collected_until_the_callback_hands_it_over)
{
    auto* taker = new Taker;
    const std::uint16_t port = Listen(0, "HELLO", taker);

    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return decider.emptyCalls.load() == 1; }));
    WriteAll(fd, "HEL");
    ASSERT_TRUE(WaitFor([&] { return decider.calls.load() == 2; }));
    WriteAll(fd, "LO");
    ASSERT_TRUE(WaitFor([&] { return !taker->EventsWithId(ULVAR::SERVER_MSG_ADOPT).empty(); }));
    const auto adopt = taker->EventsWithId(ULVAR::SERVER_MSG_ADOPT).front();
    EXPECT_EQ(adopt.param3, 5);
    EXPECT_EQ(adopt.bytes, "HELLO");
    EXPECT_EQ(adopt.str, "127.0.0.1");
    EXPECT_EQ(adopt.param2, LocalPort(fd));
    // The socket handed over is the taker's connection to this client.
    WriteAll(adopt.param1, "back");
    EXPECT_EQ(ReadExactly(fd, 4), "back");
    close(fd);
    XBASIC::DestroyObject(taker->GetHandle());
}

TEST_F(NetServerTest, connection_test_marker_is_answered_ok_and_closed_without_a_taker)
{
    auto* taker = new Taker;
    const std::uint16_t port = Listen(ULVAR::LISTEN_FLAG_TEST_AND_WATCH, "never", taker);
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    WriteAll(fd, std::string("^$@#@$^", 8));
    EXPECT_EQ(ReadUntilClosed(fd), std::string("OK\0<closed>", 11));
    EXPECT_EQ(decider.calls.load(), 0);
    EXPECT_TRUE(taker->EventsWithId(ULVAR::SERVER_MSG_ADOPT).empty());
    close(fd);
    XBASIC::DestroyObject(taker->GetHandle());
}

TEST_F(NetServerTest, refused_connection_is_closed_at_once)
{
    decider.refuseOthers = true;
    const std::uint16_t port = Listen(0);
    const int fd = ConnectLoopback(port);
    WriteAll(fd, "nonsense");
    EXPECT_EQ(ReadUntilClosed(fd), "<closed>");
    close(fd);
}

TEST_F(NetServerTest, peer_that_never_decides_is_closed_once_its_buffer_is_full)
{
    const std::uint16_t port = Listen(0);
    const int fd = ConnectLoopback(port);
    ASSERT_TRUE(WaitFor([&] { return decider.emptyCalls.load() == 1; }));
    // Sent in one go: the server reads at most its 1,600-byte buffer and then gives up.
    WriteAll(fd, std::string(4000, 'x'));
    EXPECT_EQ(ReadUntilClosed(fd).substr(0, 1), "<");
    close(fd);
}

TEST_F(NetServerTest, peer_that_sends_nothing_is_closed_after_fifteen_seconds)
{
    // Only the test moves the clock: the limit is still ahead at the first look, however long a busy
    // machine takes to get there.
    sdktest::HeldTickClock held;
    const std::uint16_t port = Listen(0);
    const int fd = ConnectLoopback(port);
    ASSERT_TRUE(WaitFor([&] { return decider.emptyCalls.load() == 1; }));
    // Still waiting before the limit.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0);
    sys::advance_tick_for_test(16000);
    EXPECT_EQ(ReadUntilClosed(fd), "<closed>");
    close(fd);
}

TEST_F(NetServerTest, total_limit_of_one_drops_the_connection_handed_over_earlier)
{
    auto* first = new Taker;
    auto* second = new Taker;
    // The server ends the first taker on its own thread: its handle is read while it surely lives.
    const XHandle firstHandle = first->GetHandle();
    const std::uint16_t port = Listen(0, "A", first);
    XBASIC::SetObjIntAttr(m_server, ULVAR::SERVER_ATTR_TOTAL_LIMIT, 1);
    const int a = ConnectLoopback(port);
    WriteAll(a, "A");
    ASSERT_TRUE(WaitFor([&] { return !first->EventsWithId(ULVAR::SERVER_MSG_ADOPT).empty(); }));
    {
        std::lock_guard<std::mutex> hold(decider.mutex);
        decider.complete = "B";
        decider.taker = second->GetHandle().Value();
    }
    const int b = ConnectLoopback(port);
    WriteAll(b, "B");
    ASSERT_TRUE(WaitFor([&] { return !second->EventsWithId(ULVAR::SERVER_MSG_ADOPT).empty(); }));
    EXPECT_TRUE(WaitFor([&] { return XBASIC::IsObjExist(firstHandle) <= 0; }));
    EXPECT_GT(XBASIC::IsObjExist(second->GetHandle()), 0);
    close(a);
    close(b);
    XBASIC::DestroyObject(second->GetHandle());
}

TEST_F(NetServerTest, pending_connections_beyond_the_bound_are_refused_at_once)
{
    const std::uint16_t port = Listen(0);
    std::vector<int> held;
    for (std::size_t i = 0; i < ULVAR::CTCPNetServer::kMaxPending; ++i)
        held.push_back(ConnectLoopback(port));
    ASSERT_TRUE(WaitFor(
        [&] { return decider.emptyCalls.load() == static_cast<int>(ULVAR::CTCPNetServer::kMaxPending); }, 20000));
    const int extra = ConnectLoopback(port);
    EXPECT_EQ(ReadUntilClosed(extra), "<closed>");
    close(extra);
    for (int fd : held)
        close(fd);
}

// Waiting connections and answered tests of one address fill the table: the same address gets no
// more, while another takes the place of the crowd's answered test before any of its waiting
// connections.
TEST_F(NetServerTest, one_address_that_fills_the_pending_table_cannot_keep_another_out)
{
    const std::uint16_t port = Listen(ULVAR::LISTEN_FLAG_TEST_AND_WATCH);
    const std::uint32_t crowd = htonl(0x7f000002);
    std::vector<int> held;
    for (std::size_t i = 0; i + 1 < ULVAR::CTCPNetServer::kMaxPending; ++i) {
        held.push_back(ConnectLoopback(port, crowd));
        ASSERT_GE(held.back(), 0);
    }
    // Accepted in order: once the test is answered, every connection before it waits in the table.
    const int test = ConnectLoopback(port, crowd);
    WriteAll(test, std::string("^$@#@$^", 8));
    EXPECT_EQ(ReadExactly(test, 3), std::string("OK\0", 3));
    // The answered test still holds its descriptor: it counts, and the table is full.
    const int more = ConnectLoopback(port, crowd);
    EXPECT_EQ(ReadUntilClosed(more), "<closed>") << "the crowd's own address gets no more";
    close(more);
    const int other = ConnectLoopback(port);
    WriteAll(other, std::string("^$@#@$^", 8));
    EXPECT_EQ(ReadUntilClosed(other), std::string("OK\0<closed>", 11)) << "another address still gets in";
    close(other);
    int closed = 0;
    for (int fd : held) {
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        if (poll(&p, 1, 0) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
            ++closed;
    }
    EXPECT_EQ(closed, 0) << "the crowd's answered test gave its place, no waiting connection";
    close(test);
    for (int fd : held)
        close(fd);
}

TEST_F(NetServerTest, refused_connections_are_logged_under_a_throttle_not_printed_raw)
{
    decider.refuseOthers = true;
    const std::uint16_t port = Listen(0);
    XBASIC::InitLogBuffer();
    XB_LogSetLevel(1, 3);
    StdoutCapture out;
    const std::uint64_t start = sys::tick_ms();
    for (int i = 0; i < 40; ++i) {
        const int fd = ConnectLoopback(port);
        WriteAll(fd, "nonsense");
        EXPECT_EQ(ReadUntilClosed(fd), "<closed>");
        close(fd);
    }
    const std::uint64_t spentS = (sys::tick_ms() - start) / 1000;
    const std::string text = out.Text();
    XB_LogSetLevel(0, 4);
    std::size_t lines = 0;
    for (std::size_t at = text.find("OnAccept_OnAccept_Error"); at != std::string::npos;
         at = text.find("OnAccept_OnAccept_Error", at + 1)) {
        ++lines;
        EXPECT_EQ(text.compare(at, 34, "OnAccept_OnAccept_Error[127.0.0.1:"), 0) << text;
    }
    EXPECT_GE(lines, 1u) << text;
    EXPECT_LE(lines, 1 + spentS) << "at most one line a second: " << text;
    EXPECT_NE(text.find("more since the last line]\r\n"), std::string::npos) << text;
}

// The process's descriptors down to none free, and back at the end. Another thread of the process
// may hold a descriptor for a moment while the squeeze fills the table and free it later (the C
// library reads the time zone file on the first local time it is asked for): Refill takes such a
// hole again before a step that needs none free.
class DescriptorSqueeze {
public:
    DescriptorSqueeze()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
        rlimit lowered = m_saved;
        // The directory walk's own descriptor is among them, and is closed now: room for it, and for
        // one more, so that a filler exists to free even where no descriptor below was free (the
        // source takes the walk's slot then).
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 2;
        setrlimit(RLIMIT_NOFILE, &lowered);
        m_source = open("/dev/null", O_RDONLY | O_CLOEXEC);
        Refill();
    }
    ~DescriptorSqueeze()
    {
        for (int fd : m_fillers)
            close(fd);
        if (m_source >= 0)
            close(m_source);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    // Takes every descriptor that is free now; how many it took.
    int Refill()
    {
        int taken = 0;
        for (int fd = m_source >= 0 ? dup(m_source) : -1; fd >= 0; fd = dup(m_source)) {
            m_fillers.push_back(fd);
            ++taken;
        }
        return taken;
    }
    // Gives back up to `count` descriptors; how many it gave back.
    std::size_t Free(std::size_t count)
    {
        std::size_t freed = 0;
        for (; freed < count && !m_fillers.empty(); ++freed) {
            close(m_fillers.back());
            m_fillers.pop_back();
        }
        return freed;
    }

private:
    rlimit m_saved{};
    int m_source = -1;
    std::vector<int> m_fillers;
};

TEST_F(NetServerTest, accept_without_descriptors_left_is_tried_again_with_the_listener_kept_open)
{
#if defined(__SANITIZE_ADDRESS__)
    // The address build checks dynamic types too, and reads memory for that through a pipe of its
    // own: with no descriptor left it reports every virtual call as a fault.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
    const std::uint16_t port = Listen(ULVAR::LISTEN_FLAG_TEST_AND_WATCH);
    XBASIC::InitLogBuffer();
    XB_LogSetLevel(1, 3);
    // The peer's socket is made before the squeeze: its connect needs no further descriptor.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // What the steps saw: checked once standard output is back, where test failures are written.
    bool connected = false;
    int connectError = 0;
    int holesBeforeConnect = 0;
    bool failureLogged = false;
    std::size_t freed = 0;
    std::string answer;
    std::string text;
    {
        StdoutCapture out;
        {
            DescriptorSqueeze squeeze;
            holesBeforeConnect = squeeze.Refill();
            connected = ConnectSocketToLoopback(fd, port);
            connectError = errno;
            if (connected) {
                failureLogged = WaitFor([&] { return out.Peek().find("Accept error[") != std::string::npos; });
                freed = squeeze.Free(1);
                WriteAll(fd, std::string("^$@#@$^", 8));
                answer = ReadUntilClosed(fd);
            }
        }
        text = out.Text();
    }
    close(fd);
    XB_LogSetLevel(0, 4);
    ASSERT_TRUE(connected) << std::strerror(connectError);
    EXPECT_TRUE(failureLogged) << "holes filled before the connect: " << holesBeforeConnect << "\n" << text;
    ASSERT_EQ(freed, 1u) << "the squeeze had no descriptor of its own to give back";
    EXPECT_EQ(answer, std::string("OK\0<closed>", 11))
        << "the connection waited in the backlog of a listener that stayed open\n"
        << text;
    EXPECT_NE(text.find("tried again later"), std::string::npos) << text;
    EXPECT_EQ(ListenResults(), (std::vector<int>{0})) << "the listener never failed";
    // Later connections are answered at once, without the listener being opened anew.
    const int next = ConnectLoopback(port);
    WriteAll(next, std::string("^$@#@$^", 8));
    EXPECT_EQ(ReadUntilClosed(next), std::string("OK\0<closed>", 11));
    close(next);
}

TEST_F(NetServerTest, port_in_use_reports_bind_failure_and_retries_after_ten_seconds)
{
    // The port is given up while the server waits to bind it again: one the kernel never hands out.
    const std::uint16_t port = port_outside_ephemeral_range();
    ASSERT_NE(port, 0);
    const int busy = listen_on_loopback_at(port);
    ASSERT_GE(busy, 0);
    // The server binds to every address: a socket of the same port on loopback blocks it.
    m_server = StartServer(nullptr, 0, port);
    EXPECT_EQ(ListenResult(), ULVAR::EE_SERVER_BIND);
    close(busy);
    sys::advance_tick_for_test(11000);
    ASSERT_TRUE(WaitFor([&] { return m_owner->EventsWithId(ULVAR::SERVER_MSG_LISTEN_RESULT).size() == 2; }));
    EXPECT_EQ(m_owner->EventsWithId(ULVAR::SERVER_MSG_LISTEN_RESULT)[1].param1, 0);
}

TEST_F(NetServerTest, socket_handed_to_a_client_that_ends_before_taking_it_is_closed)
{
    auto* client = new TestClient;
    const XHandle handle = client->GetHandle();
    const SocketPair pair = ConnectedPair();
    // The client's handler is busy while the hand-over waits in its queue and its end is asked for.
    BusyHandler busy(handle, TestClient::kRunTask);
    ASSERT_GE(busy.Posted(), 0);
    ASSERT_GE(XBASIC::SendMsg(handle,
                              XMSG::NewMsgFrom(m_owner->GetHandle(), ULVAR::SERVER_MSG_ADOPT, pair.second, 4000, 0,
                                               nullptr, "127.0.0.1")),
              0);
    // The end may wait for the busy handler: it is asked for on a thread of its own.
    std::thread ender([handle] { XBASIC::DestroyObject(handle); });
    WaitFor([&] { return XBASIC::IsObjExist(handle) <= 0; });
    busy.Release();
    ender.join();
    EXPECT_TRUE(WaitFor([&] { return !IsOpen(pair.second); })) << "nobody else would ever close it";
    // The peer sees the end of the connection.
    EXPECT_EQ(ReadUntilClosed(pair.first), "<closed>");
    close(pair.first);
}

// The server's listening descriptor, found among the process's own by its port.
int ListeningDescriptor(std::uint16_t port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int listening = 0;
        socklen_t length = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0 &&
            LocalPort(fd) == port)
            return fd;
    }
    return -1;
}

// After the test clock moves by ms, the port is listened on again and answers the connection test.
void ExpectAnsweringAgainAfter(std::uint16_t port, std::uint64_t ms)
{
    sys::advance_tick_for_test(ms);
    int fd = -1;
    ASSERT_TRUE(WaitFor([&] { return (fd = ConnectLoopback(port)) >= 0; }, 60000));
    WriteAll(fd, std::string("^$@#@$^", 8));
    EXPECT_EQ(ReadUntilClosed(fd), std::string("OK\0<closed>", 11)) << "the new listener answers";
    close(fd);
}

TEST_F(NetServerTest, listener_whose_accept_fails_is_closed_and_opened_again_instead_of_spinning)
{
    const std::uint16_t port = Listen(ULVAR::LISTEN_FLAG_TEST_AND_WATCH);
    const int listener = ListeningDescriptor(port);
    ASSERT_GE(listener, 0);
    // The socket leaves the LISTEN state under the server's feet.
    ASSERT_EQ(shutdown(listener, SHUT_RDWR), 0);
    EXPECT_EQ(ConnectLoopback(port), -1);
    // The failed accept reaches the server's thread as a message of its own; the clock moves on only
    // once it is reported, or the listen check could find the broken listener first and open it
    // again itself, with no accept failure to report.
    ASSERT_TRUE(WaitFor([&] { return ListenResults().size() >= 2; }));
    ExpectAnsweringAgainAfter(port, 71000);
    // The failed accept was reported and closed the listener instead of failing again at once; the
    // timer opened it anew.
    EXPECT_TRUE(WaitFor([&] { return ListenResults().size() >= 3; }));
    EXPECT_EQ(ListenResults(), (std::vector<int>{0, -1000, 0}));
}

TEST_F(NetServerTest, thousand_connections_opened_and_dropped_leave_no_descriptor_behind)
{
    const int before = OpenSockets();
    const std::uint16_t port = Listen(ULVAR::LISTEN_FLAG_TEST_AND_WATCH);
    for (int round = 0; round < 10; ++round) {
        std::vector<int> batch;
        for (int i = 0; i < 100; ++i)
            batch.push_back(ConnectLoopback(port));
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (i % 2 == 0)
                WriteAll(batch[i], "^$@");
            close(batch[i]);
        }
    }
    // The server notices each close on its next sweep; then only its listener is left.
    EXPECT_TRUE(WaitFor([&] { return OpenSockets() <= before + 1; }));
    XBASIC::DestroyObject(m_server);
    EXPECT_TRUE(WaitFor([&] { return OpenSockets() <= before; }));
}

TEST_F(NetServerTest, listener_that_vanished_from_the_kernel_table_is_reopened_by_the_watchdog)
{
    const std::uint16_t port = Listen(ULVAR::LISTEN_FLAG_TEST_AND_WATCH);
    const int listener = ListeningDescriptor(port);
    ASSERT_GE(listener, 0);
    // The listening socket goes away without its accept failing: on the server's own thread, while
    // its next accept waits, the descriptor number is made to name a datagram socket, which the
    // server will close as its own.
    std::atomic<bool> swapped{false};
    {
        std::lock_guard<std::mutex> hold(decider.mutex);
        decider.refuseOthers = true;
        decider.hook = [listener, &swapped](const std::string& got) {
            if (got != "vanishing" || swapped.load())
                return;
            const int standIn = socket(AF_INET, SOCK_DGRAM, 0);
            if (standIn >= 0 && dup2(standIn, listener) == listener)
                swapped = true;
            close(standIn);
        };
    }
    const int client = ConnectLoopback(port);
    WriteAll(client, "vanishing");
    ASSERT_TRUE(WaitFor([&] { return swapped.load(); }));
    close(client);
    EXPECT_EQ(ConnectLoopback(port), -1);
    // The next listen check finds no LISTEN entry for the port and 70 s without a working listener.
    ExpectAnsweringAgainAfter(port, 71000);
    // The watchdog opens the listener again directly: no listen result beyond the first.
    const std::vector<int> results = ListenResults();
    EXPECT_EQ(results, std::vector<int>{0});
}

TEST_F(NetServerTest, server_to_client_hands_every_connection_to_its_owner_without_waiting_for_data)
{
    const std::uint16_t free = port_outside_ephemeral_range();
    ASSERT_NE(free, 0);
    int port = 0;
    const int server = ULVAR::CreateTCPServerToClient(m_owner->GetHandle(), free, free, &port, "127.0.0.1");
    ASSERT_GT(server, 0);
    m_server = XHandle(server);
    EXPECT_EQ(port, free);
    const int fd = ConnectLoopback(static_cast<std::uint16_t>(port));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return !m_owner->EventsWithId(ULVAR::SERVER_MSG_ADOPT).empty(); }));
    const auto adopt = m_owner->EventsWithId(ULVAR::SERVER_MSG_ADOPT).front();
    EXPECT_EQ(adopt.param3, 0);
    EXPECT_EQ(adopt.param2, LocalPort(fd));
    EXPECT_EQ(adopt.str, "127.0.0.1");
    WriteAll(adopt.param1, "to you");
    EXPECT_EQ(ReadExactly(fd, 6), "to you");
    close(adopt.param1);
    close(fd);
    EXPECT_TRUE(m_owner->EventsWithId(ULVAR::SERVER_MSG_LISTEN_RESULT).empty());
    // The owner took the connections, yet the server's end is not the owner's.
    XBASIC::DestroyObject(m_server);
    m_server = 0;
    // Ends asked of the manager are done in order: once this one is done, the server's are.
    auto* marker = new SocketOwner;
    const XHandle markerHandle = marker->GetHandle();
    XBASIC::DestroyObjectAsyn(markerHandle);
    ASSERT_TRUE(WaitFor([&] { return XBASIC::IsObjExist(markerHandle) <= 0; }));
    EXPECT_GT(XBASIC::IsObjExist(m_owner->GetHandle()), 0);
}

TEST_F(NetServerTest, server_to_client_on_a_range_with_no_free_port_reports_bind_failure_and_leaves_nothing)
{
    std::uint16_t taken = 0;
    const int busy = listen_on_loopback(taken, 1);
    const int before = OpenSockets();
    int port = 0;
    EXPECT_EQ(ULVAR::CreateTCPServerToClient(m_owner->GetHandle(), taken, taken, &port, "127.0.0.1"),
              ULVAR::EE_SERVER_BIND);
    EXPECT_EQ(port, ULVAR::EE_SERVER_BIND);
    EXPECT_EQ(OpenSockets(), before);
    close(busy);
}

}  // namespace
}  // namespace sdktest
