/*
 * Wraps the platform's socket calls for TCP use with time-outs: sending, receiving and accepting
 * poll the socket for readiness before they make the call. Sending and receiving take the socket
 * by reference, and a failure closes it and puts -1 in the caller's variable, so that a later call
 * sees no socket. Address texts are first sorted by kind; a host name is looked up, and the
 * resulting text becomes a system address. The port probes read the TCP table afresh on each call
 * and differ in the condition they hand to one of two shared scans.
 */
#include "net/XTCP.h"

#include "base/TickClock.h"
#include "base/XLog.h"
#include "net/DNSCache.h"

#include "platform/sys/tcp_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kDefaultSendTimeoutMs = 20;
// The longest single wait for room in SKT_Send; after each slice the clock is compared with the
// deadline again.
constexpr int kSendSliceMs = 10;
constexpr long kCloseDrainLimit = 1 << 20;
constexpr int kListenBacklog = 32;

// The peer may not stop sending: the drain before a close reads at most kCloseDrainLimit bytes.
void DrainAndClose(XSOCKET s)
{
    sys::shutdown_both(s);
    // Without this the drain could block in a receive for as long as the peer stays silent. The
    // reads themselves matter because closing a TCP socket with unread input can reset the
    // connection and lose data still on its way to the peer.
    sys::set_nonblocking(s, true);
    char buffer[256];
    long drained = 0;
    while (drained < kCloseDrainLimit) {
        const long n = sys::receive_bytes(s, buffer, sizeof buffer);
        // 0 is the peer's end of stream; a negative result is an error or simply nothing waiting.
        // Each ends the drain.
        if (n <= 0)
            break;
        drained += n;
    }
    sys::close_socket(s);
}

// For a connection that has already failed: no shutdown and no drain, unlike SKT_CloseSocket.
void CloseOnError(XSOCKET& s)
{
    sys::close_socket(s);
    s = XINVALID_SOCKET;
}

// IPv6 addresses get brackets so that the colon before the port stands out, as in [::1]:80.
void AppendNetstatLine(OS::SZString& out, const sys::tcp_entry& e)
{
    char line[256];
    const char* open = e.ipv6 ? "[" : "";
    const char* close = e.ipv6 ? "]" : "";
    std::snprintf(line, sizeof line, "  TCP    %s%s%s:%d    %s%s%s:%d    %s\r\n", open, e.local_address.c_str(), close,
                  e.local_port, open, e.remote_address.c_str(), close, e.remote_port, sys::tcp_state_name(e.state));
    out.append(line);
}

// An unreadable table counts as 0, so callers cannot tell it from a table without a match;
// ListEntries reports the two cases differently.
template <typename Match>
int CountEntries(Match match)
{
    const auto table = sys::read_tcp_table();
    if (!table)
        return 0;
    int n = 0;
    for (const sys::tcp_entry& e : *table)
        n += match(e) ? 1 : 0;
    return n;
}

template <typename Match>
int ListEntries(OS::SZString& out, Match match)
{
    // Cleared before the table is read, so a caller that gets -1 holds an empty text and not an
    // earlier list.
    out = "";
    const auto table = sys::read_tcp_table();
    if (!table)
        return -1;
    for (const sys::tcp_entry& e : *table)
        if (match(e))
            AppendNetstatLine(out, e);
    return 0;
}

// A connection between two local programs has one entry for each end, and both match: 50000 to 80
// and 80 to 50000 count as two for port 80.
bool AtPort(const sys::tcp_entry& e, int port)
{
    return e.local_port == port || e.remote_port == port;
}

}  // namespace

int SKT_ToSysFamily(int family)
{
    switch (family) {
    case 0:
        return 0;
    case SKT_AF_INET:
        return sys::family_ipv4;
    case SKT_AF_INET6:
        return sys::family_ipv6;
    default:
        return -1;
    }
}

int SKT_FromSysFamily(int family)
{
    if (family == sys::family_ipv4)
        return SKT_AF_INET;
    if (family == sys::family_ipv6)
        return SKT_AF_INET6;
    return 0;
}

// The meaning is turned round for the system call: blocking 0 switches non-blocking mode on, any
// other value switches it off.
int SKT_SetBlock(XSOCKET s, int blocking)
{
    return sys::set_nonblocking(s, blocking == 0);
}

int SKT_SetBlocking(XSOCKET s)
{
    return SKT_SetBlock(s, 1);
}

int SKT_SetNonBlocking(XSOCKET s)
{
    return SKT_SetBlock(s, 0);
}

int SKT_SetSendBufSize(XSOCKET s, int bytes)
{
    if (s == XINVALID_SOCKET || bytes < 0)
        return -1;
    return sys::set_send_buffer(s, bytes);
}

int SKT_SetRecvBufSize(XSOCKET s, int bytes)
{
    if (s == XINVALID_SOCKET || bytes < 0)
        return -1;
    return sys::set_receive_buffer(s, bytes);
}

int SKT_SetRecvTimeout(XSOCKET s, int ms)
{
    return sys::set_receive_timeout(s, ms);
}

int SKT_SetSendTimeout(XSOCKET s, int ms)
{
    return sys::set_send_timeout(s, ms);
}

int SKT_GetLastError()
{
    return sys::last_error();
}

int SKT_Error(const char*)
{
    return sys::last_error();
}

// Calling it again on the same variable does nothing, as s is already -1. Other copies of the
// descriptor are not reset and must not be used afterwards.
int SKT_CloseSocket(XSOCKET& s)
{
    if (s == XINVALID_SOCKET)
        return 0;
    DrainAndClose(s);
    s = XINVALID_SOCKET;
    return 0;
}

int SKT_Send(XSOCKET& s, const void* data, int length, int timeoutMs)
{
    if (data == nullptr || length <= 0)
        return -99999;
    if (s == XINVALID_SOCKET)
        return -1;
    if (timeoutMs < 0)
        timeoutMs = kDefaultSendTimeoutMs;
    // One deadline covers the whole transfer; a peer that takes the data in small pieces does not
    // extend it.
    const std::uint64_t deadline = OS::GetTickMs() + static_cast<std::uint64_t>(timeoutMs);
    const char* bytes = static_cast<const char*>(data);
    int sent = 0;
    bool failed = false;
    // Time-out 0 still makes one attempt; later attempts wait for room until the deadline.
    for (bool first = true; sent < length && !failed; first = false) {
        const std::uint64_t now = OS::GetTickMs();
        if (!first && now >= deadline)
            break;
        // With 20 ms left the wait is 10 ms, with 4 ms left it is 4. The comparison before the
        // subtraction matters because the values are unsigned: a deadline already passed would
        // wrap to a huge number.
        const int slice = first && timeoutMs == 0
            ? 0
            : static_cast<int>(std::min<std::uint64_t>(kSendSliceMs, deadline > now ? deadline - now : 0));
        if (sys::wait_writable(s, slice) <= 0) {
            if (timeoutMs == 0)
                break;
            continue;
        }
        // The system may accept only part. If it takes 600 of 1000 bytes, the next pass offers the
        // remaining 400 from offset 600.
        const long n = sys::send_bytes(s, bytes + sent, static_cast<std::size_t>(length - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        const int error = sys::last_error();
        // A socket reported writable can still refuse data; that is no failure, and the loop tries
        // again until the deadline.
        if (n < 0 && sys::is_would_block(error)) {
            if (timeoutMs == 0)
                break;
            continue;
        }
        std::printf("socket-error[skt=%d] send[errno=%d][ret=%d]\n", s, error, static_cast<int>(n));
        failed = true;
    }
    if (sent == length)
        return 0;
    // Nothing went out at once and the caller asked for no wait: the stream is intact, the
    // socket stays open.
    if (timeoutMs == 0 && sent == 0 && !failed)
        return -1;
    // After a partial send the peer holds a fragment, and anything sent next would be read as its
    // continuation, so the connection cannot be kept.
    CloseOnError(s);
    return -1;
}

int SKT_Recv(XSOCKET& s, void* buffer, int size, int timeoutMs)
{
    if (buffer == nullptr || size <= 0 || s == XINVALID_SOCKET)
        return 0;
    // A negative time-out only polls here, whereas SKT_Send replaces it with its default.
    if (sys::wait_readable(s, timeoutMs < 0 ? 0 : timeoutMs) <= 0)
        return 0;
    const long n = sys::receive_bytes(s, buffer, static_cast<std::size_t>(size));
    if (n > 0)
        return static_cast<int>(n);
    const int error = sys::last_error();
    // Readiness can be reported with nothing left to read, which counts as nothing received. An n
    // of 0 is the peer's orderly close; it fails this test and takes the closing path below.
    if (n < 0 && sys::is_would_block(error))
        return 0;
    std::printf("socket-error[skt=%d] recv[errno=%d][ret=%d]\n", s, error, static_cast<int>(n));
    CloseOnError(s);
    return -1;
}

XSOCKET SKT_Listen(int port)
{
    XSOCKET s = sys::open_socket(sys::family_ipv4, sys::stream_socket);
    if (s == XINVALID_SOCKET)
        return XINVALID_SOCKET;
    // A waiting connection can vanish between the readiness poll and the accept; a blocking
    // listener would then hang in SKT_Accept.
    sys::set_nonblocking(s, true);
    // Has to come before the bind to have an effect; it lets a restarted listener take its port
    // while old connections still linger.
    sys::set_reuse_address(s);
    sockaddr_in address{};
    address.sin_family = sys::family_ipv4;
    address.sin_port = sys::to_network16(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = 0;
    if (sys::bind_socket(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        sys::listen_socket(s, kListenBacklog) != 0) {
        sys::close_socket(s);
        return XINVALID_SOCKET;
    }
    XB_Log(__FILE__, __LINE__, 3, XBASIC::GetLogTag(), "", "", "", "socket listen[%d]!\n", port);
    return s;
}

XSOCKET SKT_Accept(XSOCKET listener, char* peer)
{
    if (listener == XINVALID_SOCKET || sys::wait_readable(listener, 0) <= 0)
        return XINVALID_SOCKET;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const XSOCKET s = sys::accept_socket(listener, reinterpret_cast<sockaddr*>(&address), &length);
    if (s == XINVALID_SOCKET)
        return XINVALID_SOCKET;
    sys::set_nonblocking(listener, true);
    sys::set_nonblocking(s, true);
    // 15 characters of the longest dotted address plus the terminator. It starts zeroed, so a peer
    // that is not IPv4 gives an empty text.
    char text[16] = {};
    if (address.ss_family == sys::family_ipv4)
        sys::address_to_text(sys::family_ipv4, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
                             sizeof text);
    // Copies all 16 bytes however short the address is, hence the size the caller's buffer must
    // have.
    if (peer != nullptr)
        std::memcpy(peer, text, sizeof text);
    XB_Log(__FILE__, __LINE__, 3, XBASIC::GetLogTag(), "", "", "", "\nReceived a connection from %s\n", text);
    return s;
}

int SKT_GetAddrType(const char* text)
{
    if (text == nullptr)
        return 0;
    // A colon decides at once, without checking the rest; whether the text really is an IPv6
    // address shows only when SKT_MakeSockAddr converts it.
    if (std::strchr(text, ':') != nullptr)
        return 2;
    int dots = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '.')
            ++dots;
        else if (*p < '0' || *p > '9')
            return 3;
    }
    if (dots != 3)
        return 3;
    // Four fields of digits, none empty, each 0 to 255 (leading zeros allowed, as a scan reads).
    const char* p = text;
    for (int field = 0; field < 4; ++field) {
        if (*p < '0' || *p > '9')
            return 3;
        long value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            // Tested after each digit, so value never exceeds 2559 and a long run of digits cannot
            // overflow it.
            if (value > 255)
                return 3;
            ++p;
        }
        // This must be a dot: the text holds only digits and exactly three dots, of which field
        // have been passed so far.
        if (field < 3)
            ++p;  // the dot
    }
    return 1;
}

int SKT_MakeSockAddr(const char* text, int port, sockaddr_storage* out, int waitMs)
{
    OS::SZString clean;
    clean.SetNoBlank(text != nullptr ? text : "");
    if (clean.length() == 0)
        return -99999;
    char address[80] = {};
    int family = 0;
    const int kind = SKT_GetAddrType(clean.c_str());
    if (kind == 3) {
        family = SKT_GetHostByName(address, clean.c_str(), waitMs);
        // Success is judged by the address written, not by the returned family, so the buffer has
        // to start zeroed.
        if (address[0] == '\0')
            return EE_SKT_NAME_UNRESOLVED;
    } else {
        std::snprintf(address, sizeof address, "%s", clean.c_str());
        family = kind == 1 ? SKT_AF_INET : SKT_AF_INET6;
    }
    // Tested after the lookup: a name that does not resolve gives its own code even when out is
    // null.
    if (out == nullptr)
        return EE_SKT_CONNECT;
    *out = sockaddr_storage{};
    const int sysFamily = SKT_ToSysFamily(family);
    const auto networkPort = sys::to_network16(static_cast<std::uint16_t>(port));
    int converted = 0;
    if (sysFamily == sys::family_ipv4) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(out);
        v4->sin_family = sys::family_ipv4;
        v4->sin_port = networkPort;
        converted = sys::text_to_address(sys::family_ipv4, address, &v4->sin_addr);
    } else if (sysFamily == sys::family_ipv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
        v6->sin6_family = sys::family_ipv6;
        v6->sin6_port = networkPort;
        converted = sys::text_to_address(sys::family_ipv6, address, &v6->sin6_addr);
    }
    // A family that is neither IPv4 nor IPv6 enters no branch above, leaves converted at 0 and
    // ends as EE_SKT_CONNECT too.
    return converted > 0 ? family : EE_SKT_CONNECT;
}

int SKT_GetTCPListenState(const char* ip, int port)
{
    const char* address = ip != nullptr && ip[0] != '\0' ? ip : "0.0.0.0";
    const int n = CountEntries([&](const sys::tcp_entry& e) {
        return e.state == sys::tcp_state::listen && e.local_port == port && e.local_address == address;
    });
    return n > 0 ? 0 : -1;
}

int SKT_IsEstablished(const char* ip, int port)
{
    const char* address = ip != nullptr ? ip : "";
    const int n = CountEntries([&](const sys::tcp_entry& e) {
        return e.state == sys::tcp_state::established &&
            ((e.local_port == port && e.local_address == address) ||
             (e.remote_port == port && e.remote_address == address));
    });
    return n > 0 ? 0 : -1;
}

// In CLOSE_WAIT the peer has closed and the local program has not yet; a growing count points to
// sockets left open.
int SKT_GetCloseWaitCount(int port)
{
    return CountEntries(
        [&](const sys::tcp_entry& e) { return e.state == sys::tcp_state::close_wait && AtPort(e, port); });
}

int SKT_GetAllCloseWaitCount()
{
    return CountEntries([](const sys::tcp_entry& e) { return e.state == sys::tcp_state::close_wait; });
}

int SKT_GetCloseWaitList(int port, OS::SZString& out)
{
    return ListEntries(
        out, [&](const sys::tcp_entry& e) { return e.state == sys::tcp_state::close_wait && AtPort(e, port); });
}

int SKT_GetEstablishedList(int port, OS::SZString& out)
{
    return ListEntries(
        out, [&](const sys::tcp_entry& e) { return e.state == sys::tcp_state::established && AtPort(e, port); });
}
