/*
 * Runs the socket calls against real loopback peers and checks both what they return and what they
 * leave in the caller's socket variable. Address texts are classified first, then turned into
 * socket addresses; the later tests send, receive, accept and probe ports on live connections. A
 * lost connection sets the variable to XINVALID_SOCKET, while a time-out on receive or a refused
 * argument leaves it usable. Peers act on their own threads or in the kernel, so states that take
 * time to appear are polled with WaitFor. The last test feeds fixed text to the parser of the
 * kernel's TCP table and needs no network.
 */
#include "LoopbackPeers.h"

#include "../base/RuntimeScope.h"

#include "net/XTCP.h"

#include "platform/sys/tcp_table.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

using sdktest::kAnswerMs;
using sdktest::LoopbackServer;
using sdktest::WaitFor;

namespace {

XSOCKET ConnectTo(std::uint16_t port)
{
    return sdktest::ConnectLoopback(port);
}

}  // namespace

TEST(XTCP, the_kind_of_an_address_text)
{
    struct Case {
        const char* text;
        int kind;
    };
    for (const Case& c :
         {Case{"192.168.1.1", 1}, Case{"1.2.3", 3}, Case{"1.2.3.256", 3}, Case{"fe80::1", 2}, Case{"camera", 3},
          Case{"1..2.3", 3}, Case{"0.0.0.0", 1}, Case{"255.255.255.255", 1}, Case{"1.2.3.4.", 3}, Case{"01.2.3.4", 1},
          Case{"1.2.3.99999999999999999999", 3}, Case{"", 3}}) {
        EXPECT_EQ(SKT_GetAddrType(c.text), c.kind) << c.text;
    }
    EXPECT_EQ(SKT_GetAddrType(nullptr), 0);
}

// Host names here are "localhost" (the hosts file) or names that no resolver can send, such as
// "cam..one" (an empty label): no test ever asks a name server.
TEST(XTCP, socket_addresses_from_texts_blanks_and_names)
{
    // All calls write to this one storage, and v4 and v6 are only two views of it. Each view may
    // be read only after a call that returned its family.
    sockaddr_storage out{};
    EXPECT_EQ(SKT_MakeSockAddr(" \t10.0.0.5\r\n ", 80, &out, 0), SKT_AF_INET);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    EXPECT_EQ(v4->sin_family, AF_INET);
    EXPECT_EQ(ntohs(v4->sin_port), 80);
    EXPECT_EQ(v4->sin_addr.s_addr, inet_addr("10.0.0.5"));

    EXPECT_EQ(SKT_MakeSockAddr("fe80::1", 554, &out, 0), SKT_AF_INET6);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    EXPECT_EQ(v6->sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(v6->sin6_port), 554);
    EXPECT_EQ(v6->sin6_addr.s6_addr[0], 0xfe);
    EXPECT_EQ(v6->sin6_addr.s6_addr[15], 1);

    EXPECT_EQ(SKT_MakeSockAddr("localhost", 34567, &out, 4000), SKT_AF_INET);
    EXPECT_EQ(v4->sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // A text with nothing left besides blanks and a quote counts as no address, just like null.
    // That code differs from the one for a name that was looked up in vain.
    EXPECT_EQ(SKT_MakeSockAddr("  \" ", 1, &out, 0), -99999);
    EXPECT_EQ(SKT_MakeSockAddr(nullptr, 1, &out, 0), -99999);
    EXPECT_EQ(SKT_MakeSockAddr("cam..one", 1, &out, 2000), EE_SKT_NAME_UNRESOLVED);
    EXPECT_EQ(SKT_MakeSockAddr("not:an:address", 1, &out, 0), EE_SKT_CONNECT);
}

TEST(XTCP, send_and_receive_with_an_echo_server)
{
    LoopbackServer echo(LoopbackServer::Mode::echo);
    XSOCKET s = ConnectTo(echo.Port());
    ASSERT_GE(s, 0);
    ASSERT_EQ(SKT_Send(s, "ping", 4, 1000), 0);
    char buffer[16] = {};
    int got = 0;
    // TCP keeps no message borders, so the echo may come back in pieces. Each round reads behind
    // what is already there, and the zeroed buffer ends the text for EXPECT_STREQ.
    while (got < 4) {
        const int n = SKT_Recv(s, buffer + got, static_cast<int>(sizeof buffer) - got, kAnswerMs);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_STREQ(buffer, "ping");
    // 0 means that no data came within the 20 ms and the connection still stands; a peer that
    // closed gives -1 instead.
    EXPECT_EQ(SKT_Recv(s, buffer, sizeof buffer, 20), 0) << "nothing more came in time";
    EXPECT_EQ(SKT_Recv(s, buffer, 0, 20), 0);
    EXPECT_EQ(SKT_Recv(s, nullptr, 5, 20), 0);
    EXPECT_EQ(SKT_Send(s, nullptr, 4, 100), -99999);
    EXPECT_EQ(SKT_Send(s, "x", 0, 100), -99999);
    EXPECT_GE(s, 0) << "refused arguments leave the socket alone";
    SKT_CloseSocket(s);
    EXPECT_EQ(s, XINVALID_SOCKET);
}

TEST(XTCP, a_peer_that_sends_and_closes_gives_its_data_then_minus_1_with_the_socket_closed)
{
    LoopbackServer closing(LoopbackServer::Mode::send_then_close, "bye");
    XSOCKET s = ConnectTo(closing.Port());
    ASSERT_GE(s, 0);
    // The failing receive overwrites s, so the number is kept to check that the descriptor itself
    // was closed.
    const int fd = s;
    char buffer[16] = {};
    ASSERT_EQ(SKT_Recv(s, buffer, sizeof buffer, kAnswerMs), 3);
    EXPECT_STREQ(buffer, "bye");
    // The error line goes to standard output. The capture is ended before the checks, so that
    // their own messages are not swallowed.
    testing::internal::CaptureStdout();
    const int closed = SKT_Recv(s, buffer, sizeof buffer, kAnswerMs);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(closed, -1);
    EXPECT_NE(printed.find("socket-error[skt="), std::string::npos);
    EXPECT_EQ(s, XINVALID_SOCKET);
    EXPECT_FALSE(sdktest::IsOpen(fd));
}

// A send to a peer that has gone must report a failure, never raise SIGPIPE (whose default action
// ends the process).
TEST(XTCP, sending_to_a_closed_peer_fails_without_sigpipe)
{
    struct sigaction previous { };
    struct sigaction defaults { };
    defaults.sa_handler = SIG_DFL;
    // With the default action in place a stray SIGPIPE would end the test process, even if the
    // runner had been started with the signal ignored. The earlier action is put back at the end.
    sigaction(SIGPIPE, &defaults, &previous);
    LoopbackServer closing(LoopbackServer::Mode::send_then_close, "x");
    XSOCKET s = ConnectTo(closing.Port());
    ASSERT_GE(s, 0);
    ASSERT_TRUE(WaitFor([&] { return closing.Accepted() == 1; }));
    const std::string chunk(4096, 'z');
    int result = 0;
    // The first sends can still succeed, because the kernel buffers them before it learns that the
    // peer is gone. The loop goes on until a send fails, or gives up after 10000 chunks of 4096
    // bytes, about 41 MB.
    for (int i = 0; i < 10000 && result == 0; ++i)
        result = SKT_Send(s, chunk.data(), static_cast<int>(chunk.size()), 1000);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(s, XINVALID_SOCKET);
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST(XTCP, a_send_with_time_out_0_to_a_full_buffer_fails_but_keeps_the_socket)
{
    LoopbackServer hold(LoopbackServer::Mode::hold);
    XSOCKET s = ConnectTo(hold.Port());
    ASSERT_GE(s, 0);
    // A small send buffer fills sooner; the receive buffer of the peer has to fill as well before
    // a send fails.
    SKT_SetSendBufSize(s, 4096);
    // Single bytes go out whole or not at all: fill every buffer on the way to the silent peer.
    int result = 0;
    long sent = 0;
    while (result == 0 && sent < 64 * 1024 * 1024) {
        result = SKT_Send(s, "b", 1, 0);
        sent += result == 0 ? 1 : 0;
    }
    EXPECT_EQ(result, -1);
    EXPECT_NE(s, XINVALID_SOCKET) << "nothing went out, nothing is lost: the socket stays";
    EXPECT_TRUE(sdktest::IsOpen(s));
    // A send that waits for room in vain closes the socket: its stream may be cut anywhere. (More
    // than any buffer on the way holds, since a full buffer may still open a little later.)
    const std::string tooMuch(64 * 1024 * 1024, 'b');
    EXPECT_EQ(SKT_Send(s, tooMuch.data(), static_cast<int>(tooMuch.size()), 30), -1);
    EXPECT_EQ(s, XINVALID_SOCKET);
}

TEST(XTCP, a_listening_socket_accepts_by_polling_and_names_the_peer)
{
    // Port 0 lets the kernel choose a free port, which LocalPort then reads back, so that parallel
    // runs do not collide.
    XSOCKET listener = SKT_Listen(0);
    ASSERT_GE(listener, 0);
    const std::uint16_t port = sdktest::LocalPort(listener);
    char peer[16] = "unchanged";
    EXPECT_EQ(SKT_Accept(listener, peer), XINVALID_SOCKET) << "nobody is waiting";
    const int client = ConnectTo(port);
    ASSERT_GE(client, 0);
    XSOCKET accepted = XINVALID_SOCKET;
    ASSERT_TRUE(WaitFor([&] { return (accepted = SKT_Accept(listener, peer)) != XINVALID_SOCKET; }));
    EXPECT_STREQ(peer, "127.0.0.1");
    EXPECT_NE(fcntl(accepted, F_GETFL) & O_NONBLOCK, 0) << "as its listening socket";
    // The graceful close: the peer sees the end of the stream.
    SKT_CloseSocket(accepted);
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0);
    close(client);
    SKT_CloseSocket(listener);
    EXPECT_EQ(SKT_SetSendBufSize(XINVALID_SOCKET, 10), -1);
    EXPECT_EQ(SKT_SetRecvBufSize(3, -1), -1);
}

// The probes read the kernel's table: exact addresses and ports, so that port 80 never matches
// 8080 and a listener on 0.0.0.0 is not one on 127.0.0.1.
TEST(XTCP, port_probes_see_listeners_connections_and_close_wait)
{
    XSOCKET listener = SKT_Listen(0);
    ASSERT_GE(listener, 0);
    const std::uint16_t port = sdktest::LocalPort(listener);
    EXPECT_EQ(SKT_GetTCPListenState(nullptr, port), 0);
    EXPECT_EQ(SKT_GetTCPListenState("", port), 0);
    EXPECT_EQ(SKT_GetTCPListenState("0.0.0.0", port), 0);
    EXPECT_EQ(SKT_GetTCPListenState("127.0.0.1", port), -1);
    EXPECT_EQ(SKT_IsEstablished("127.0.0.1", port), -1);

    const int client = ConnectTo(port);
    ASSERT_GE(client, 0);
    XSOCKET accepted = XINVALID_SOCKET;
    ASSERT_TRUE(WaitFor([&] { return (accepted = SKT_Accept(listener, nullptr)) != XINVALID_SOCKET; }));
    EXPECT_EQ(SKT_IsEstablished("127.0.0.1", port), 0);
    OS::SZString lines;
    EXPECT_EQ(SKT_GetEstablishedList(port, lines), 0);
    const std::string established = lines.c_str();
    // The colon before and the space after make the port match whole: ":80 " is not found in
    // ":8080 ".
    EXPECT_NE(established.find(":" + std::to_string(port) + " "), std::string::npos) << established;
    EXPECT_NE(established.find("ESTABLISHED"), std::string::npos);

    // The server ends its side; the client that does not close sits in CLOSE_WAIT.
    EXPECT_EQ(SKT_GetCloseWaitCount(port), 0);
    close(accepted);
    // The waiting end is the client, whose remote port is the listener's port; its own local port
    // is a different one. The state changes only when the kernel has handled the close, hence the
    // polling.
    ASSERT_TRUE(WaitFor([&] { return SKT_GetCloseWaitCount(port) == 1; }));
    // Other processes on the machine may have such connections too, so only a lower bound holds.
    EXPECT_GE(SKT_GetAllCloseWaitCount(), 1);
    EXPECT_EQ(SKT_GetCloseWaitList(port, lines), 0);
    EXPECT_NE(std::string(lines.c_str()).find("CLOSE_WAIT"), std::string::npos);
    close(client);
    SKT_CloseSocket(listener);
    EXPECT_EQ(SKT_GetTCPListenState(nullptr, port), -1);
}

TEST(TcpTable, kernel_lines_become_entries_and_others_are_skipped)
{
    const std::string v4 = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
                           "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0\n"
                           "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0\n"
                           "   2: 0500A8C0:0050 0A00A8C0:C000 08 00000000:00000000 00:00000000 00000000     0\n"
                           "   3: nonsense\n"
                           "   4: 0100007F:1F90 00000000:0000 0C 00000000:00000000 00:00000000 00000000     0\n";
    const auto entries = sys::parse_tcp_table(v4, false);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].local_address, "127.0.0.1");
    EXPECT_EQ(entries[0].local_port, 8080);
    EXPECT_EQ(entries[0].state, sys::tcp_state::listen);
    EXPECT_EQ(entries[1].remote_port, 8080);
    EXPECT_EQ(entries[1].local_port, 0xD431);
    EXPECT_EQ(entries[1].state, sys::tcp_state::established);
    EXPECT_EQ(entries[2].local_address, "192.168.0.5");
    EXPECT_EQ(entries[2].remote_address, "192.168.0.10");
    EXPECT_EQ(entries[2].state, sys::tcp_state::close_wait);

    // An IPv6 address is four such words, each with its own bytes reversed, so the last word
    // 01000000 stands for 00000001 and the whole is ::1. Port 0016 is 22.
    const std::string v6 = "   0: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A "
                           "00000000:00000000 00:00000000 00000000     0\n";
    const auto six = sys::parse_tcp_table(v6, true);
    ASSERT_EQ(six.size(), 1u);
    EXPECT_EQ(six[0].local_address, "::1");
    EXPECT_EQ(six[0].local_port, 22);
    // The same row read as IPv4 is dropped, because its addresses have 32 digits instead of 8.
    EXPECT_TRUE(sys::parse_tcp_table(v6, false).empty());
}
