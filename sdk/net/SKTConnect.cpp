/*
 * Turns a host and port into a connected socket within a time limit. SKT_ConnectEx connects an
 * address text on the calling thread; for a name it tries the cached address first and then starts
 * ConnectThread, which resolves the name and tries the answers. Caller and thread share a
 * NetCnnParam, whose lock settles who owns the socket when the caller's deadline and the thread's
 * result come close together. All routes end in SKT_Connect, which handles one address. The
 * asynchronous calls run SKT_ConnectEx on another thread and post its result as a message.
 */
#include "net/SKTConnect.h"

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "base/XMSG.h"
#include "base/XThread.h"
#include "net/DNSCache.h"
#include "net/NetSelectWoker.h"

#include <algorithm>
#include <cstdio>

namespace XBASIC {

// An asynchronous connect; the thread it is handed to owns it.
struct SConnParam {
    XHandle receiver;
    OS::SZString host;
    int port;
    int timeoutMs;
    // param3 and param4 are not interpreted here; they return in the result message so that the
    // receiver can match it to its request.
    int param3;
    int param4;
    bool keepNonBlocking;
    XHandle selectOwner;
    XSOCKET socket;
    int udp;
};

// State, socket and the abandoned flag are handled under one lock, so either the caller receives
// the socket or it is closed here, not both.
void NetCnnParam::Finish(int state, XSOCKET s)
{
    CAutoLock hold(&m_lock);
    m_state = state;
    if (m_abandoned && s != XINVALID_SOCKET) {
        // Nobody waits for this socket any more.
        SKT_CloseSocket(s);
    }
    socket = m_abandoned ? XINVALID_SOCKET : s;
    m_done.Set();
}

// The check and the mark share the lock with Finish. After false the result is already stored and
// the caller must take it, or its socket would leak.
bool NetCnnParam::Abandon()
{
    CAutoLock hold(&m_lock);
    if (m_state != kRunning)
        return false;
    m_abandoned = true;
    return true;
}

int NetCnnParam::State()
{
    CAutoLock hold(&m_lock);
    return m_state;
}

int NetCnnParam::Wait(int ms)
{
    const int state = State();
    if (state != kRunning || ms <= 0)
        return state;
    // The wait may end by time-out or by the event, so the state is read again instead of being
    // inferred from the wait.
    m_done.Wait(static_cast<std::uint32_t>(ms));
    return State();
}

}  // namespace XBASIC

namespace {

constexpr int kSliceMs = 1000;
constexpr int kRecvBufferBytes = 64000;
constexpr int kCallerPollMs = 4;

void LogConnectError(int error)
{
    XB_Log(__FILE__, __LINE__, 3, XBASIC::GetLogTag(), "", "", "", "SKT_Connect error[%d]\n", error);
}

// AnswerText reads whatever is not IPv4 as IPv6, so other families must be filtered out with this
// check first.
bool IsIpAnswer(const SKTAddrInfo& answer)
{
    return answer.family == sys::family_ipv4 || answer.family == sys::family_ipv6;
}

bool AnswerText(const SKTAddrInfo& answer, OS::SZString& out)
{
    // The longest IPv6 text has 45 characters, so 64 bytes hold either family with the terminating
    // zero.
    char text[64] = {};
    const void* address = answer.family == sys::family_ipv4
        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&answer.address)->sin_addr)
        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&answer.address)->sin6_addr);
    if (!sys::address_to_text(answer.family, address, text, sizeof text))
        return false;
    out = text;
    return true;
}

// The port goes in as service text so that each answer carries it ready for connecting. The stream
// type is asked for even for UDP; SKT_Connect picks the real socket type when it opens the socket.
std::vector<SKTAddrInfo> Resolve(const char* host, int port, int sysFamily)
{
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    return sys::resolve_name(host, service, sysFamily > 0 ? sysFamily : 0, sys::stream_socket);
}

unsigned ConnectThread(void* arg)
{
    auto* param = static_cast<XBASIC::NetCnnParam*>(arg);
    const auto answers = Resolve(param->host.c_str(), param->port, 0);
    if (answers.empty()) {
        // The caller's socket, if there was one, goes back unused; the waiting caller closes it,
        // or Finish does after an abandon.
        param->Finish(XBASIC::NetCnnParam::kUnresolved, param->socket);
        param->Release();
        return 0;
    }
    XSOCKET s = param->socket;
    const bool callersSocket = s != XINVALID_SOCKET;
    XSOCKET connected = XINVALID_SOCKET;
    for (const SKTAddrInfo& answer : answers) {
        if (!IsIpAnswer(answer))
            continue;
        // The time-out applies to each answer, not to the list. With 4000 ms and two silent
        // addresses this loop can take 8 s, while the caller gives up after about 5 s.
        connected = SKT_Connect(answer, param->timeoutMs, param->keepNonBlocking ? 1 : 0, s, param->udp);
        if (connected != XINVALID_SOCKET) {
            std::printf(answer.family == sys::family_ipv4 ? "AF_INET (IPv4)\n" : "AF_INET6 (IPv6)\n");
            param->family = SKT_FromSysFamily(answer.family);
            if (AnswerText(answer, param->ip)) {
                // Only an address that yielded a socket enters the cache, so later calls can skip
                // the resolving.
                SKT_SetDNSCache(param->host.c_str(), param->ip.c_str(), param->family);
                std::printf("DNS-->IP From Net2[%s-->%s]\n", param->host.c_str(), param->ip.c_str());
            }
            break;
        }
        if (callersSocket)
            break;  // SKT_Connect closed it: one attempt only
    }
    // Finish must come after ip and family are written, since the caller reads them as soon as it
    // sees the new state. Release comes last because param may be freed by it.
    param->Finish(XBASIC::NetCnnParam::kFinished, connected);
    param->Release();
    return 0;
}

unsigned AsyncConnectThread(void* arg)
{
    auto* param = static_cast<XBASIC::SConnParam*>(arg);
    OS::SZString ip;
    int family = SKT_AF_INET;
    const XSOCKET result = SKT_ConnectEx(param->host.c_str(), param->port, param->timeoutMs,
                                         param->keepNonBlocking ? 1 : 0, param->socket, param->udp, &ip, &family);
    XMSG* msg = XMSG::NewMsg(XMSG_CONNECT_RESULT, result, param->udp != 0 ? family : 0, param->param3, nullptr,
                             ip.c_str(), nullptr, param->param4);
    // With the receiver gone nobody else will close the socket. Negative results carry no socket,
    // so they need no cleanup.
    if (XBASIC::SendMsg(param->receiver, msg) == XBASIC::EE_OBJ_NOT_EXIST && result >= 0) {
        XSOCKET orphan = result;
        if (param->selectOwner != 0)
            SKT_CloseSelectSocket(orphan);
        else
            SKT_CloseSocket(orphan);
    }
    delete param;
    return 0;
}

}  // namespace

XSOCKET SKT_Connect(const SKTAddrInfo& address, int timeoutMs, int keepNonBlocking, XSOCKET s, int udp)
{
    if (s == XINVALID_SOCKET) {
        s = sys::open_socket(address.family, udp != 0 ? sys::datagram_socket : sys::stream_socket);
        if (s == XINVALID_SOCKET)
            return XINVALID_SOCKET;
        // Set before connecting, because TCP agrees on its window scaling during the handshake. A
        // socket passed in keeps its own buffer size.
        SKT_SetRecvBufSize(s, kRecvBufferBytes);
    }
    // Without this the connect call could block for the system's own time-out instead of
    // timeoutMs. UDP returns right after it, so a UDP socket stays non-blocking whatever
    // keepNonBlocking says.
    sys::set_nonblocking(s, true);
    if (udp != 0)
        return s;
    int error = 0;
    if (sys::connect_socket(s, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        error = sys::last_error();
        if (!sys::is_in_progress(error) && !sys::is_would_block(error)) {
            LogConnectError(error);
            sys::close_socket(s);
            return XINVALID_SOCKET;
        }
        if (timeoutMs < 1)
            timeoutMs = 2000;
        else if (timeoutMs > 300000)
            timeoutMs = 8000;
        const std::uint64_t deadline = OS::GetTickMs() + static_cast<std::uint64_t>(timeoutMs);
        // Stays -1 if the deadline passes without an answer, so a time-out takes the same failure
        // path as a refusal.
        error = -1;
        for (;;) {
            const std::uint64_t now = OS::GetTickMs();
            if (now >= deadline)
                break;
            // The last slice is cut to the time left: 2500 ms are waited as 1000, 1000 and 500.
            const int slice = static_cast<int>(std::min<std::uint64_t>(kSliceMs, deadline - now));
            if (sys::wait_writable(s, slice) > 0) {
                // Writable with no pending error: connected. A pending error (a refusal) is final:
                // reading it clears it, so waiting on would report a dead socket as connected.
                error = sys::pending_error(s);
                break;
            }
        }
        if (error != 0) {
            LogConnectError(error);
            sys::close_socket(s);
            return XINVALID_SOCKET;
        }
    }
    if (keepNonBlocking == 0)
        sys::set_nonblocking(s, false);
    return s;
}

XSOCKET SKT_ConnectAddr(int& family, const char* text, int port, int timeoutMs, int keepNonBlocking, XSOCKET s, int udp)
{
    const auto answers = text != nullptr ? Resolve(text, port, SKT_ToSysFamily(family)) : std::vector<SKTAddrInfo>();
    const bool callersSocket = s != XINVALID_SOCKET;
    if (answers.empty()) {
        SKT_CloseSocket(s);
        return XINVALID_SOCKET;
    }
    for (const SKTAddrInfo& answer : answers) {
        if (!IsIpAnswer(answer))
            continue;
        family = SKT_FromSysFamily(answer.family);
        const XSOCKET connected = SKT_Connect(answer, timeoutMs, keepNonBlocking, s, udp);
        if (connected != XINVALID_SOCKET)
            return connected;
        // The failed attempt has closed s, and its number may already belong to another socket, so
        // it must not be used for the next answer.
        if (callersSocket)
            return XINVALID_SOCKET;
    }
    return XINVALID_SOCKET;
}

XSOCKET SKT_ConnectEx(const char* host, int port, int timeoutMs, int keepNonBlocking, XSOCKET s, int udp,
                      OS::SZString* ip, int* family)
{
    if (host == nullptr) {
        SKT_CloseSocket(s);
        return XINVALID_SOCKET;
    }
    if (timeoutMs <= 0)
        timeoutMs = 4000;
    int answerFamily = 0;
    // Every type other than 3 is connected directly on this thread, without the DNS cache or a
    // helper thread.
    if (SKT_GetAddrType(host) != 3) {
        if (ip != nullptr)
            *ip = host;
        const XSOCKET connected = SKT_ConnectAddr(answerFamily, host, port, timeoutMs, keepNonBlocking, s, udp);
        if (family != nullptr)
            *family = answerFamily;
        return connected;
    }
    char cached[64] = {};
    if (SKT_GetDNSCache(host, cached) > 0) {
        const XSOCKET connected = SKT_ConnectAddr(answerFamily, cached, port, timeoutMs, keepNonBlocking, s, udp);
        if (connected != XINVALID_SOCKET) {
            if (ip != nullptr)
                *ip = cached;
            if (family != nullptr)
                *family = answerFamily;
            return connected;
        }
        // The cached address failed, so its entry is reset and the name is resolved afresh below.
        SKT_SetDNSCache(host, nullptr, 0);
        if (s != XINVALID_SOCKET)
            return XINVALID_SOCKET;  // the caller's socket served its one attempt
    }

    auto* param = new XBASIC::NetCnnParam;
    param->host = host;
    // Until the thread stores an address, ip holds the host name; that is what the caller's ip
    // receives if no answer connects.
    param->ip = host;
    param->port = port;
    param->timeoutMs = timeoutMs > 40 ? timeoutMs : 40000;
    param->keepNonBlocking = keepNonBlocking != 0;
    param->socket = s;
    param->udp = udp;
    // One reference is for this caller and one for the thread. Both are taken before the start,
    // since the thread may finish and release its own before Start returns.
    param->AddRef();
    param->AddRef();
    {
        XBASIC::XThread thread;
        if (thread.Start(&ConnectThread, param) == 0) {
            param->Release();
            param->Release();
            SKT_CloseSocket(s);
            return XINVALID_SOCKET;
        }
    }
    // The extra second lets a connect that uses its full time-out still report: with 4000 ms the
    // caller waits up to 5000 ms, name resolution included.
    const std::uint64_t deadline = OS::GetTickMs() + static_cast<std::uint64_t>(param->timeoutMs) + 1000;
    int state = XBASIC::NetCnnParam::kRunning;
    for (;;) {
        state = param->Wait(kCallerPollMs);
        if (state != XBASIC::NetCnnParam::kRunning || OS::GetTickMs() >= deadline)
            break;
    }
    // The thread may finish between the last Wait and this call. Abandon then returns false and
    // the result is used as usual.
    if (state == XBASIC::NetCnnParam::kRunning && param->Abandon()) {
        param->Release();
        return XBASIC::EE_PENDING_TIMEOUT;
    }
    XSOCKET result = XINVALID_SOCKET;
    if (param->State() == XBASIC::NetCnnParam::kUnresolved) {
        SKT_CloseSocket(param->socket);
    } else {
        result = param->socket;
        if (ip != nullptr)
            *ip = param->ip;
        if (family != nullptr)
            *family = param->family;
    }
    param->Release();
    return result;
}

// The result can also be the negative time-out code of SKT_ConnectEx, so callers should test for
// below 0 and not for -1 alone.
XSOCKET SKT_ConnectHost(const char* host, int port, int timeoutMs, int keepNonBlocking, XSOCKET s)
{
    return SKT_ConnectEx(host, port, timeoutMs, keepNonBlocking, s, 0, nullptr, nullptr);
}

int SKT_AsyncConnect(XHandle receiver, const char* host, int port, int param3, int param4, int timeoutMs,
                     int keepNonBlocking, XHandle selectOwner, XSOCKET s, int udp)
{
    auto* param = new XBASIC::SConnParam{receiver, host != nullptr ? host : "", port,        timeoutMs, param3,
                                         param4,   keepNonBlocking != 0,        selectOwner, s,         udp};
    XBASIC::XThread thread;
    // If no thread starts, the failure still arrives as a message, so the receiver has one place
    // to handle results.
    if (thread.Start(&AsyncConnectThread, param) == 0) {
        delete param;
        XBASIC::SendMsg(receiver, XMSG::NewMsg(XMSG_CONNECT_RESULT, -1, 0, param3, nullptr, "", nullptr, param4));
    }
    return 1;
}

int SKT_AsyncConnectTCP(XHandle receiver, const char* host, int port, int param3, int param4, int timeoutMs,
                        int keepNonBlocking, XHandle selectOwner, XSOCKET s)
{
    return SKT_AsyncConnect(receiver, host, port, param3, param4, timeoutMs, keepNonBlocking, selectOwner, s, 0);
}

int SKT_AsyncConnectUDP(XHandle receiver, const char* host, int port, int param3, int param4, int timeoutMs,
                        int keepNonBlocking, XHandle selectOwner, XSOCKET s)
{
    return SKT_AsyncConnect(receiver, host, port, param3, param4, timeoutMs, keepNonBlocking, selectOwner, s, 1);
}
