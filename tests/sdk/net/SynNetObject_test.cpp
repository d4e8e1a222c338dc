/*
 * Drives the blocking TCP object against loopback peers and checks the return codes a caller has
 * to tell apart. Connect gives 0, -1 for a failed attempt or -99999 for refused arguments; Recv
 * gives a byte count, 0 when time runs out and -1 once there is no connection. Tests that reach a
 * peer create a NetRuntime first, so it outlives their sockets.
 */
#include "LoopbackPeers.h"
#include "NetRuntime.h"

#include "net/SynNetObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sdktest {
namespace {

TEST(SynTCPObject, bad_arguments_are_refused_without_touching_the_network)
{
    struct Case {
        const char* host;
        int port;
    };
    // Each row spoils one argument and keeps the other valid, so a refusal can only come from the
    // spoiled one.
    const Case cases[] = {{nullptr, 80}, {"", 80}, {"127.0.0.1", 0}, {"127.0.0.1", -5}};
    for (const Case& c : cases) {
        const int before = OpenSockets();
        CSynTCPObject object;
        EXPECT_EQ(object.Connect(c.host, c.port, 100), -99999);
        // The object still lives here, so a socket it had opened and kept would count too.
        EXPECT_EQ(OpenSockets(), before);
    }
}

TEST(SynTCPObject, exchange_with_an_echoing_peer_sends_whole_and_receives_the_echo)
{
    NetRuntime runtime;
    LoopbackServer peer(LoopbackServer::Mode::echo);
    CSynTCPObject object;
    ASSERT_EQ(object.Connect("127.0.0.1", peer.Port(), kAnswerMs), 0);
    const std::string text = "hello over a blocking socket";
    EXPECT_EQ(object.Send(text.data(), static_cast<int>(text.size()), kAnswerMs), 0);
    std::string got;
    char buffer[256];
    // TCP keeps no message boundaries: the 28 bytes may come back in several pieces.
    while (got.size() < text.size()) {
        const int n = object.Recv(buffer, sizeof buffer, kAnswerMs);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, text);
}

TEST(SynTCPObject, receive_from_a_silent_peer_gives_zero_and_a_closed_peer_minus_one)
{
    NetRuntime runtime;
    LoopbackServer silent(LoopbackServer::Mode::sink);
    CSynTCPObject object;
    ASSERT_EQ(object.Connect("127.0.0.1", silent.Port(), kAnswerMs), 0);
    char buffer[16];
    EXPECT_EQ(object.Recv(buffer, sizeof buffer, 50), 0);

    LoopbackServer closing(LoopbackServer::Mode::send_then_close, "bye");
    CSynTCPObject other;
    ASSERT_EQ(other.Connect("127.0.0.1", closing.Port(), kAnswerMs), 0);
    int n = other.Recv(buffer, sizeof buffer, kAnswerMs);
    // A failed receive becomes an empty string here; cast directly, -1 would be a huge length.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0u), "bye");
    n = other.Recv(buffer, sizeof buffer, kAnswerMs);
    EXPECT_EQ(n, -1);
    // The failed receive closed the socket: further use fails, a close is harmless.
    EXPECT_EQ(other.Send("x", 1, 100), -1);
    other.Close();
}

TEST(SynTCPObject, refused_connect_fails_and_leaves_no_socket_behind)
{
    NetRuntime runtime;
    RefusingPort port;
    // Counted once the port exists, so a descriptor it holds is in both numbers.
    const int before = OpenSockets();
    {
        CSynTCPObject object;
        EXPECT_EQ(object.Connect("127.0.0.1", port.Port(), 500), -1);
        EXPECT_EQ(object.Send("x", 1, 100), -1);
        EXPECT_EQ(object.Recv(nullptr, 0, 10), -1);
    }
    EXPECT_EQ(OpenSockets(), before);
}

TEST(SynTCPObject, connect_that_runs_out_of_time_fails_and_leaves_no_usable_socket)
{
    NetRuntime runtime;
    FullBacklog full;
    CSynTCPObject object;
    // No answer comes, so the 200 ms limit ends the attempt, with the same -1 as a refusal.
    EXPECT_EQ(object.Connect("127.0.0.1", full.Port(), 200), -1);
    EXPECT_EQ(object.Send("x", 1, 100), -1);
}

TEST(SynHttpsNet, never_pretends_a_secure_exchange)
{
    CSynHttpsNet object;
    EXPECT_EQ(object.Connect("127.0.0.1", 443, 100), -1);
    EXPECT_EQ(object.Connect(nullptr, 0, 0), -1);
    EXPECT_EQ(object.Send("abc", 3, 100), -1);
    char buffer[8];
    // Unlike the unconnected TCP object's -1, this is 0: only Connect and Send show the failure.
    EXPECT_EQ(object.Recv(buffer, sizeof buffer, 100), 0);
    object.Close();
}

}  // namespace
}  // namespace sdktest
