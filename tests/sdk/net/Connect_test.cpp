/*
 * Exercises blocking and asynchronous connects against loopback peers that echo, refuse or never
 * answer, along with the name cache and host table behind them. Results are checked through the
 * returned socket or error, the cache entries left behind, and the number of open sockets, which
 * is counted once a test's peers exist and compared again after the connect. The cache outlives a
 * single test, so a test that needs a name to be uncached first clears its entry by storing a null
 * address. Some tests push the tick clock forward instead of waiting for deadlines and entry ages.
 */
#include "LoopbackPeers.h"
#include "NetRuntime.h"
#include "../base/HeldTickClock.h"

#include "net/DNSCache.h"
#include "net/SKTConnect.h"

#include "platform/sys/clock.h"
#include "platform/sys/tcp_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using sdktest::kAnswerMs;
using sdktest::LoopbackServer;
using sdktest::WaitFor;

// Names here are "localhost" (the hosts file) or names no resolver can send, such as "cam..one"
// (an empty label): no test asks a name server.

namespace {

// Matches on state and remote port only, so the port must be one that nothing else is connecting
// to. A table that cannot be read counts as no match.
bool SynSentTo(std::uint16_t port)
{
    const auto table = sys::read_tcp_table();
    if (!table)
        return false;
    for (const sys::tcp_entry& e : *table)
        if (e.state == sys::tcp_state::syn_sent && e.remote_port == port)
            return true;
    return false;
}

// The sign is tested first, so an invalid socket is never asked for its error. Call it once per
// socket, because reading the error also clears it.
int ConnectResult(XSOCKET s)
{
    return s >= 0 && sys::pending_error(s) == 0 ? 1 : 0;
}

}  // namespace

TEST(Connect, an_address_text_connects_and_says_what_it_connected)
{
    LoopbackServer echo(LoopbackServer::Mode::echo);
    OS::SZString ip;
    int family = 0;
    XSOCKET s = SKT_ConnectEx("127.0.0.1", echo.Port(), kAnswerMs, 0, XINVALID_SOCKET, 0, &ip, &family);
    ASSERT_GE(s, 0);
    EXPECT_STREQ(ip.c_str(), "127.0.0.1");
    EXPECT_EQ(family, SKT_AF_INET);
    EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0) << "keep-non-blocking 0 makes it blocking";
    EXPECT_EQ(SKT_GetDNSCache("127.0.0.1", nullptr), -1) << "an address is never cached";
    SKT_CloseSocket(s);
}

// A refusal leaves a pending error; reading it clears it, and a socket polled again then looks
// connected. The refusal is final at once.
TEST(Connect, a_refused_connect_fails_at_once_and_is_never_taken_for_a_connection)
{
    sdktest::RefusingPort refusing;
    // Counted after the refusing port exists, so that the peer's own sockets are part of the
    // number.
    const int before = sdktest::OpenSockets();
    int family = 0;
    // The family is filled in even though the connect fails.
    EXPECT_EQ(SKT_ConnectAddr(family, "127.0.0.1", refusing.Port(), 60000, 1, XINVALID_SOCKET, 0), XINVALID_SOCKET);
    EXPECT_EQ(family, SKT_AF_INET);
    EXPECT_EQ(sdktest::OpenSockets(), before);
}

TEST(Connect, a_port_that_drops_syns_times_out_and_closes_its_socket)
{
    sdktest::FullBacklog silent;
    const int before = sdktest::OpenSockets();
    int family = 0;
    // Nothing answers the SYN, so only the 300 ms limit can end this call.
    EXPECT_EQ(SKT_ConnectAddr(family, "127.0.0.1", silent.Port(), 300, 1, XINVALID_SOCKET, 0), XINVALID_SOCKET);
    EXPECT_EQ(sdktest::OpenSockets(), before);
}

TEST(Connect, a_host_name_resolves_on_a_thread_connects_and_fills_the_cache)
{
    LoopbackServer echo(LoopbackServer::Mode::echo);
    // Without this, an entry left by an earlier test would answer and the name would not be
    // resolved at all.
    SKT_SetDNSCache("localhost", nullptr, 0);
    OS::SZString ip;
    int family = 0;
    testing::internal::CaptureStdout();
    XSOCKET s = SKT_ConnectEx("localhost", echo.Port(), kAnswerMs, 1, XINVALID_SOCKET, 0, &ip, &family);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_GE(s, 0);
    EXPECT_EQ(ConnectResult(s), 1);
    EXPECT_STREQ(ip.c_str(), "127.0.0.1");
    EXPECT_EQ(family, SKT_AF_INET);
    // The printed text tells the two paths apart: "From Net2" comes from resolving the name,
    // "Buffer" from a cache hit.
    EXPECT_NE(printed.find("DNS-->IP From Net2[localhost-->127.0.0.1]"), std::string::npos) << printed;
    char cached[64] = {};
    testing::internal::CaptureStdout();
    const int found = SKT_GetDNSCache("localhost", cached);
    const std::string hit = testing::internal::GetCapturedStdout();
    EXPECT_EQ(found, SKT_AF_INET);
    EXPECT_EQ(hit, "DNS-->IP--Buffer[localhost-->127.0.0.1][sin_family:2]\n");
    EXPECT_STREQ(cached, "127.0.0.1");
    SKT_CloseSocket(s);
    SKT_SetDNSCache("localhost", nullptr, 0);
}

TEST(Connect, a_cached_name_connects_and_a_failing_entry_is_dropped)
{
    LoopbackServer echo(LoopbackServer::Mode::echo);
    sdktest::RefusingPort refusing;
    // The name cannot be resolved, so a connect that succeeds must have taken its address from
    // this entry.
    SKT_SetDNSCache("cam..two", "127.0.0.1", SKT_AF_INET);
    OS::SZString ip;
    XSOCKET s = SKT_ConnectEx("cam..two", echo.Port(), kAnswerMs, 1, XINVALID_SOCKET, 0, &ip, nullptr);
    EXPECT_GE(s, 0);
    EXPECT_STREQ(ip.c_str(), "127.0.0.1");
    SKT_CloseSocket(s);

    // The cached address refuses: the entry goes and the name is resolved afresh, in vain.
    EXPECT_EQ(SKT_ConnectEx("cam..two", refusing.Port(), 2000, 1, XINVALID_SOCKET, 0, &ip, nullptr), XINVALID_SOCKET);
    EXPECT_EQ(SKT_GetDNSCache("cam..two", nullptr), -1);

    // With the caller's own socket, the cached attempt was its one attempt.
    SKT_SetDNSCache("cam..two", "127.0.0.1", SKT_AF_INET);
    const int own = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(SKT_ConnectEx("cam..two", refusing.Port(), 2000, 1, own, 0, &ip, nullptr), XINVALID_SOCKET);
    // A failed connect closes the socket the caller passed in, so the test must not close it
    // again: the descriptor number may already belong to something else.
    EXPECT_FALSE(sdktest::IsOpen(own));
    SKT_SetDNSCache("cam..two", nullptr, 0);
}

TEST(Connect, cache_entries_live_300000_seconds_from_their_first_store)
{
    // Only the test moves the clock: the entries are 299,998 s old when read, however long a busy
    // machine takes between the steps.
    sdktest::HeldTickClock held;
    SKT_SetDNSCache("age..a", "10.0.0.1", SKT_AF_INET);
    SKT_SetDNSCache("age..b", "10.0.0.2", SKT_AF_INET);
    sys::advance_tick_for_test(200000ull * 1000);
    SKT_SetDNSCache("age..b", "10.0.0.3", SKT_AF_INET);  // keeps b's first store time
    sys::advance_tick_for_test(99998ull * 1000);
    char out[64] = {};
    EXPECT_EQ(SKT_GetDNSCache("age..a", out), SKT_AF_INET) << "299,998 s old";
    EXPECT_EQ(SKT_GetDNSCache("age..b", out), SKT_AF_INET);
    EXPECT_STREQ(out, "10.0.0.3");
    // Brings both entries to exactly 300,000 s, the first age at which they are gone. Had the
    // second store restarted b's age, b would be only 99,998 + 2 = 100,000 s old here and would
    // still be found.
    sys::advance_tick_for_test(2000);
    EXPECT_EQ(SKT_GetDNSCache("age..a", out), -1) << "300,000 s old";
    EXPECT_EQ(SKT_GetDNSCache("age..b", out), -1);
}

TEST(Connect, lookups_of_addresses_names_and_the_host_table)
{
    char out[64] = {};
    // The result tells the cases apart: -100 for a null argument, 0 for an address text that is
    // copied through, the family for a resolved name, and -1 for failure, which also empties the
    // output.
    EXPECT_EQ(SKT_GetHostByName(nullptr, "x", 0), -100);
    EXPECT_EQ(SKT_GetHostByName(out, nullptr, 0), -100);
    EXPECT_EQ(SKT_GetHostByName(out, "10.0.0.9", 0), 0);
    EXPECT_STREQ(out, "10.0.0.9");
    EXPECT_EQ(SKT_GetDNSCache("10.0.0.9", nullptr), -1) << "an address never touches the cache";

    SKT_SetDNSCache("localhost", nullptr, 0);
    EXPECT_EQ(SKT_GetHostByName(out, "localhost", kAnswerMs), SKT_AF_INET);
    EXPECT_STREQ(out, "127.0.0.1");
    EXPECT_EQ(SKT_GetDNSCache("localhost", nullptr), SKT_AF_INET);
    SKT_SetDNSCache("localhost", nullptr, 0);

    EXPECT_EQ(SKT_GetHostByName(out, "cam..one", 4000), -1);
    EXPECT_STREQ(out, "");
    SKT_SetHostIP("cam..one", "127.0.0.9");
    // The result stays -1 although the output is filled, so a caller that wants the fallback
    // address has to look at the text and not at the result.
    EXPECT_EQ(SKT_GetHostIP("cam..one", out, nullptr, 4000), -1);
    EXPECT_STREQ(out, "127.0.0.9") << "the host table answers what does not resolve";
    EXPECT_EQ(SKT_GetHostIP("cam..none", out, "10.1.2.3", 4000), -1);
    EXPECT_STREQ(out, "10.1.2.3") << "and the default text what is nowhere";
    EXPECT_EQ(SKT_InetAddr("cam..one", nullptr), inet_addr("127.0.0.9"));
    EXPECT_EQ(SKT_InetAddr("192.168.7.1", nullptr), inet_addr("192.168.7.1"));
    // With neither a table entry nor a default text, the answer is all ones, the value inet_addr
    // itself gives for bad input.
    EXPECT_EQ(SKT_InetAddr("cam..none", nullptr), 0xFFFFFFFFu);
}

// The caller gives up after its deadline (the test clock passes it); the connect thread goes on
// and, whatever its end, the socket it made is closed, by it.
TEST(Connect, a_connect_thread_outliving_its_caller_leaves_no_socket_behind)
{
    sdktest::FullBacklog silent;
    SKT_SetDNSCache("localhost", nullptr, 0);
    const int before = sdktest::OpenSockets();
    // The call blocks until its deadline, so it runs on another thread while this one moves the
    // clock. If an assertion returns early, the future's destructor waits for the call, which
    // keeps the captured peer alive long enough.
    auto caller = std::async(std::launch::async, [&] {
        return SKT_ConnectEx("localhost", silent.Port(), 5000, 1, XINVALID_SOCKET, 0, nullptr, nullptr);
    });
    // The SYN shows that the connect thread has its socket and is under way; moving the clock
    // earlier could end the call before there was a socket to leave behind.
    ASSERT_TRUE(WaitFor([&] { return SynSentTo(silent.Port()); }));
    // Past the caller's deadline; it notices within its 4 ms poll, long before the thread ends
    // its one-second wait for the connection.
    for (int i = 0; i < 100; ++i) {
        sys::advance_tick_for_test(7000);
        if (caller.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready)
            break;
    }
    // This code, unlike XINVALID_SOCKET, says that the caller stopped waiting, not that the
    // connect failed.
    EXPECT_EQ(caller.get(), XBASIC::EE_PENDING_TIMEOUT);
    // Room in the backlog: a retried SYN may now connect the thread's socket late; or the
    // thread's own deadline ends it. Either way the socket is closed.
    silent.AcceptOne();
    sys::advance_tick_for_test(7000);
    // A socket leaked by the thread would make the count before + 2, so the comparison is for
    // equality.
    ASSERT_TRUE(WaitFor([&] { return sdktest::OpenSockets() == before + 1; }))
        << "only the connection the test accepted is open";
    SKT_SetDNSCache("localhost", nullptr, 0);
}

TEST(Connect, whoever_of_caller_and_thread_finishes_last_owns_the_socket)
{
    sdktest::SocketPair late = sdktest::ConnectedPair();
    auto* param = new XBASIC::NetCnnParam;
    param->AddRef();
    // True means the caller left first, which hands the duty of closing the socket to Finish.
    EXPECT_TRUE(param->Abandon());
    param->Finish(XBASIC::NetCnnParam::kFinished, late.first);
    EXPECT_FALSE(sdktest::IsOpen(late.first)) << "nobody waits: the thread closes it";
    EXPECT_EQ(param->socket, XINVALID_SOCKET);
    param->Release();

    sdktest::SocketPair early = sdktest::ConnectedPair();
    param = new XBASIC::NetCnnParam;
    param->AddRef();
    param->Finish(XBASIC::NetCnnParam::kFinished, early.first);
    EXPECT_FALSE(param->Abandon()) << "finished first: the caller takes the socket";
    EXPECT_EQ(param->socket, early.first);
    EXPECT_TRUE(sdktest::IsOpen(early.first));
    param->Release();
    // late.first is missing here because Finish has closed it; early.first went to the caller,
    // whose part the test plays.
    for (int fd : {late.second, early.first, early.second})
        close(fd);
}

// A suite of its own, because googletest does not let TEST and TEST_F share a suite name.
class AsyncConnect : public sdktest::NetTest { };

TEST_F(AsyncConnect, the_result_arrives_as_message_25_with_the_callers_values)
{
    LoopbackServer echo(LoopbackServer::Mode::echo);
    sdktest::SocketOwner* receiver = NewOwner();
    // The 1 only says that the request was started; the outcome comes later in the message. Each
    // request waits for its event before the next is sent, so the event's index identifies the
    // request.
    EXPECT_EQ(
        SKT_AsyncConnectTCP(receiver->GetHandle(), "127.0.0.1", echo.Port(), 33, 44, kAnswerMs, 1, 0, XINVALID_SOCKET),
        1);
    ASSERT_TRUE(WaitFor([&] { return receiver->Events().size() == 1; }));
    const auto tcp = receiver->Events()[0];
    EXPECT_EQ(tcp.id, XMSG_CONNECT_RESULT);
    EXPECT_GE(tcp.param1, 0);
    EXPECT_EQ(tcp.param2, 0);
    EXPECT_EQ(tcp.param3, 33);
    EXPECT_EQ(tcp.param4, 44);
    EXPECT_EQ(tcp.str, "127.0.0.1");
    XSOCKET s = tcp.param1;
    // A socket delivered in the message belongs to the receiver, so the test closes it.
    SKT_CloseSocket(s);

    sdktest::RefusingPort refusing;
    SKT_AsyncConnectTCP(receiver->GetHandle(), "127.0.0.1", refusing.Port(), 1, 2, 2000, 1, 0, XINVALID_SOCKET);
    ASSERT_TRUE(WaitFor([&] { return receiver->Events().size() == 2; }));
    EXPECT_EQ(receiver->Events()[1].param1, -1);
    EXPECT_EQ(receiver->Events()[1].str, "127.0.0.1");

    // Connecting a UDP socket only sets its peer and exchanges no packets, so it succeeds without
    // a UDP listener on that port. Here param2 carries the family, where the TCP result had 0.
    SKT_AsyncConnectUDP(receiver->GetHandle(), "127.0.0.1", echo.Port(), 5, 6, 2000, 1, 0, XINVALID_SOCKET);
    ASSERT_TRUE(WaitFor([&] { return receiver->Events().size() == 3; }));
    const auto udp = receiver->Events()[2];
    EXPECT_GE(udp.param1, 0);
    EXPECT_EQ(udp.param2, SKT_AF_INET);
    s = udp.param1;
    SKT_CloseSocket(s);
}

TEST_F(AsyncConnect, a_receiver_that_is_gone_leaves_no_socket_behind)
{
    LoopbackServer echo(LoopbackServer::Mode::echo);
    sdktest::SocketOwner* owner = NewOwner();
    auto* gone = new sdktest::SocketOwner;
    const XHandle goneHandle = gone->GetHandle();
    XBASIC::DestroyObject(goneHandle, 0);
    const int before = sdktest::OpenSockets();
    SKT_AsyncConnectTCP(goneHandle, "127.0.0.1", echo.Port(), 0, 0, kAnswerMs, 1, 0, XINVALID_SOCKET);
    // Waiting for the accept comes first: the socket count also equals before while the connect
    // has not yet begun, and the next check would then prove nothing.
    ASSERT_TRUE(WaitFor([&] { return echo.Accepted() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return sdktest::OpenSockets() == before; }));

    // The caller's own socket, registered with the select worker: removed and closed through it.
    XSOCKET own = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    XHandle entry = 0;
    SKT_AddToSelect(entry, own, owner->GetHandle(), 0);
    SKT_AsyncConnectTCP(goneHandle, "127.0.0.1", echo.Port(), 0, 0, kAnswerMs, 1, owner->GetHandle(), own);
    ASSERT_TRUE(WaitFor([&] { return echo.Accepted() == 2; }));
    // The count was taken before own was created, so getting back to it requires own to be closed
    // too.
    ASSERT_TRUE(WaitFor([&] { return sdktest::OpenSockets() == before; }));
    // Starts as non-zero so that the 0 expected below can only have been written by the lookup.
    XHandle now = 1;
    SKT_GetSelectHandle(now, own);
    EXPECT_EQ(now, 0);
}
