/*
 * Runs a TCP listener on a completion port and decides who gets each accepted socket. StartConnect
 * opens the listener and PostAccept keeps an accept outstanding; its completion comes back through
 * OnMsg to OnAcceptDone, then OnAccept and DispatchAccept, which refuse the connection, hand it to
 * a taker object or leave it to wait in m_pending. Sweep reads the waiting sockets on a timer and
 * asks again as bytes arrive. Sockets in m_pending and m_answered are the server's to close; those
 * recorded in m_connections are their takers'. Hold and Unhold must match the entries of the first
 * two tables, because MakeRoomFor shares out places by those counts.
 */
#include "net/NetServer.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "base/XTimer.h"
#include "net/LogText.h"
#include "net/PortRange.h"

#include "platform/sys/sockets.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace ULVAR {

namespace {

constexpr const char* kNetServerLogSource = "NetServer.cpp";
constexpr char kTestMarker[] = "^$@#@$^";
// The terminating zero counts: seven characters and the zero make 8 bytes, and a peer has to send
// all 8.
constexpr int kTestMarkerBytes = sizeof kTestMarker;
constexpr char kTestAnswer[] = "OK";

void Log(int line, int level, const char* format, const std::string& a, int b)
{
    XB_Log(kNetServerLogSource, line, level, nullptr, "", "", "", format, a.c_str(), b);
}

int PortOf(const sockaddr_in& address)
{
    return sys::from_network16(address.sin_port);
}

// Resets the caller's variable as well, so a second call on the same variable does nothing and
// cannot close a number the system has since given out again.
void CloseRaw(XSOCKET& socket)
{
    if (socket != XINVALID_SOCKET)
        sys::close_socket(socket);
    socket = XINVALID_SOCKET;
}

// The port-range binding of the TCP servers (the UDP servers keep their own).
CPortRange& TCPRange()
{
    // One object for the whole process, made on first use and never deleted, so that code still
    // running at exit does not find it destroyed.
    static auto* range = new CPortRange;
    return *range;
}

}  // namespace

std::string PeerIPText(const sockaddr_in& peer)
{
    // Starts out empty, so a conversion that writes nothing yields an empty string and not stray
    // bytes.
    char text[64] = "";
    sys::address_to_text(AF_INET, &peer.sin_addr, text, sizeof text);
    return text;
}

CTCPNetServer::CTCPNetServer(XHandle owner, const SListenParam* param)
    : CNetObject(owner, "ULVAR::CTCPNetServer::CTCPNetServer")
{
    // Without a parameter record m_param stays zeroed: no flags and no callback, so the base
    // CheckAcceptData refuses what it is asked about. The last byte of the copied address is
    // forced to zero because the text is later printed with %s.
    if (param != nullptr) {
        m_param = *param;
        m_param.address[sizeof m_param.address - 1] = '\0';
    }
    m_callback = m_param.callback;
    // The clocks start at the present, not at zero; otherwise the first timer message would find
    // the listen check overdue and the listener already lost.
    const std::uint64_t now = OS::GetTickMs();
    m_lastListenCheckMs = now;
    m_lastSweepMs = now;
    m_lastCloseWaitMs = now;
    m_lastWorkingS = OS::GetTickSeconds();
    SetReconnectTime(0);
}

void CTCPNetServer::SetAddressText(const char* address)
{
    std::snprintf(m_param.address, sizeof m_param.address, "%s", address != nullptr ? address : "");
}

XHandle CreateTCPServer(XHandle owner, const SListenParam* param)
{
    auto* server = new CTCPNetServer(owner, param);
    const XHandle handle = server->GetHandle();
    // The listener is not open yet when the handle is returned. Opening it happens on the server's
    // own handler, and the result reaches the owner as SERVER_MSG_LISTEN_RESULT.
    XBASIC::SendMsg(handle,
                    XMSG::NewMsg(NET_MSG_LISTEN, param != nullptr ? param->port : 0, 0, 0, nullptr,
                                 param != nullptr ? param->address : ""));
    return handle;
}

int CTCPNetServer::GetIntAttr(int key, int def)
{
    switch (key) {
    case SERVER_ATTR_CLOSE_WAIT_FLOOD:
        return m_closeWaitFlood;
    case SERVER_ATTR_PER_ADDRESS_LIMIT:
        return m_perAddressLimit;
    case SERVER_ATTR_TOTAL_LIMIT:
        return m_totalLimit;
    default:
        return CNetObject::GetIntAttr(key, def);
    }
}

int CTCPNetServer::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case XMSG_IO_CONNECT:
        OnAcceptDone(msg);
        return 0;
    case SERVER_MSG_TAKER_GONE:
        // Only the record goes; the socket was the taker's. The sender's handle is the key, so a
        // sender that is not in the table changes nothing.
        m_connections.erase(msg->sender.Value());
        return 0;
    case XBASIC::XMSG_INT_ATTR_SET:
        if (msg->param1 == SERVER_ATTR_PER_ADDRESS_LIMIT) {
            // Stored only: ApplyLimits first looks at the new value when the next connection is
            // recorded. Negative values become 0, which means no limit.
            m_perAddressLimit = std::max(0, msg->param3);
            return 0;
        }
        if (msg->param1 == SERVER_ATTR_TOTAL_LIMIT) {
            m_totalLimit = std::max(0, msg->param3);
            return 0;
        }
        return CNetObject::OnMsg(msg);
    case SERVER_MSG_CLOSE_ANSWERED:
        if (msg->sender == GetHandle()) {
            XSOCKET socket = msg->param1;
            const auto found = m_answered.find(socket);
            // The socket number alone is not enough to go by. If the test was closed early to make
            // room, the same number may now belong to a newer test, and its different serial makes
            // this old message do nothing.
            if (found != m_answered.end() && found->second.serial == msg->param2) {
                Unhold(found->second.address);
                m_answered.erase(found);
                CloseRaw(socket);
            }
            return 0;
        }
        return CNetObject::OnMsg(msg);
    case SERVER_MSG_RETRY_ACCEPT:
        // The generation ties the retry to the listener whose accept failed. If the listener was
        // reopened during the pause, the message is stale and is ignored.
        if (msg->sender == GetHandle() && msg->param1 == m_generation && m_state == NET_STATE_CONNECTED &&
            PostAccept() < 0)
            OnStartConnect(EE_SKT_CONNECT);
        return 0;
    case SERVER_MSG_SWEEP:
        Sweep();
        return 0;
    default:
        return CNetObject::OnMsg(msg);
    }
}

// Cleans up an accept completion that is dropped instead of handled. The item is owned through the
// message's raw pointer, so it is freed here and the pointer cleared; m_acceptItem must not go on
// pointing at it.
void CTCPNetServer::OnDropMsg(XMSG* msg)
{
    if (msg->id == XMSG_IO_CONNECT && msg->pData != nullptr) {
        auto* item = reinterpret_cast<SIOItem*>(msg->pData);
        // An accepted connection that nobody will take.
        if (msg->param1 >= 0 && item->socket >= 0)
            sys::close_socket(item->socket);
        if (item == m_acceptItem)
            m_acceptItem = nullptr;
        delete item;
        msg->pData = nullptr;
        return;
    }
    CNetObject::OnDropMsg(msg);
}

void CTCPNetServer::OnDestroy(int value)
{
    StopSweep();
    // Waiting connections and answered tests are still the server's own sockets: nobody else
    // would ever close them.
    for (auto& [socket, pending] : m_pending) {
        // The map key is const and CloseRaw resets its argument, hence the copy.
        XSOCKET s = socket;
        CloseRaw(s);
    }
    m_pending.clear();
    for (const auto& [socket, answered] : m_answered) {
        XSOCKET s = socket;
        CloseRaw(s);
    }
    m_answered.clear();
    // The counts describe m_pending and m_answered, so they are emptied together with them.
    m_held.clear();
    // The sockets handed over belong to their takers now; destroying a taker closes its socket.
    for (const auto& [handle, connection] : m_connections)
        XBASIC::DestroyObjectAsyn(XHandle(handle));
    m_connections.clear();
    CNetObject::OnDestroy(value);
}

// Opens the listener from scratch: socket, options, bind, attach to the completion port, listen,
// first accept. Each failure after the socket exists closes it again and returns a negative code.
int CTCPNetServer::StartConnect()
{
    // Gives the new listener the full kListenLostS before OnTimer can call it lost.
    m_lastWorkingS = OS::GetTickSeconds();
    DisConnect();
    m_socket = sys::open_socket(sys::family_ipv4, sys::stream_socket);
    if (m_socket < 0 || sys::set_nonblocking(m_socket, true) != 0) {
        CloseSocket();
        return EE_SKT_NO_SOCKET;
    }
    sys::set_reuse_address(m_socket);
    sys::set_send_buffer(m_socket, 0x10000);
    sys::set_receive_buffer(m_socket, 0x10000);
    const int bound = TCPRange().Bind(m_socket, m_port, m_rangeStart, m_rangeEnd);
    if (bound < 0) {
        // Logged before DisConnect, whose own system calls could overwrite the last error.
        XB_Log(kNetServerLogSource, __LINE__, 3, nullptr, "", "", "", "bind error[%s:%d][%d]\r\n", m_param.address,
               m_port, sys::last_error());
        DisConnect();
        return EE_SERVER_BIND;
    }
    // With no fixed port asked for, the system's choice is read back. It is kept in m_port, so a
    // later reopening binds the same port, and the log lines and the kernel table checks name the
    // real one.
    if (m_port <= 0) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (sys::local_address(m_socket, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            m_port = PortOf(local);
    }
    if (AttachToCompleteIO(GetCompleteIO(), m_socket, GetHandle(), m_token) != 0) {
        DisConnect();
        return EE_SERVER_ATTACH;
    }
    if (sys::listen_socket(m_socket, kBacklog) != 0) {
        XB_Log(kNetServerLogSource, __LINE__, 3, nullptr, "", "", "", "Listen error[%s:%d][%d]\r\n", m_param.address,
               m_port, sys::last_error());
        DisConnect();
        return EE_SERVER_LISTEN;
    }
    // Must come before PostAccept, which refuses to work in any other state.
    m_state = NET_STATE_CONNECTED;
    return PostAccept();
}

void CTCPNetServer::OnStartConnect(int result)
{
    if (result >= 0)
        m_state = NET_STATE_CONNECTED;
    OnListenResult(result);
}

void CTCPNetServer::OnListenResult(int result)
{
    // A negative result is reported to the owner but does not count as a sign of life for the
    // listener.
    if (result >= 0)
        m_lastWorkingS = OS::GetTickSeconds();
    XBASIC::SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), SERVER_MSG_LISTEN_RESULT, result));
}

// Keeps at most one accept outstanding. Returns 0 when one is already out or has just been posted,
// and a negative code when the listener is not open or the accept could not be posted; in the
// latter case the listener is closed as well.
int CTCPNetServer::PostAccept()
{
    if (m_state != NET_STATE_CONNECTED)
        return EE_SKT_CONNECT;
    // The item may still be one posted on an earlier listener. That is no loss: when its
    // completion arrives, OnAcceptDone clears m_acceptItem and posts an accept on the present
    // listener.
    if (m_acceptItem != nullptr)
        return 0;
    auto* item = new SIOItem;
    item->opCode = IO_CONNECT;
    item->generation = m_generation;
    item->owner = GetHandle();
    if (GetCompleteIO()->Accept(m_token, item) != 0) {
        XB_Log(kNetServerLogSource, __LINE__, 6, nullptr, "", "", "", "PFAcceptEx Error:%d\r\n", sys::last_error());
        // The completion port did not take the item, so no completion will come to free it.
        delete item;
        DisConnect();
        return EE_SKT_CONNECT;
    }
    m_acceptItem = item;
    return 0;
}

// Takes the item out of the message, frees it, deals with the accepted socket and posts the next
// accept. Completions of an earlier listener pass through here too.
void CTCPNetServer::OnAcceptDone(XMSG* msg)
{
    auto* item = reinterpret_cast<SIOItem*>(msg->pData);
    // From here on this method owns the item; clearing the pointer keeps OnDropMsg from deleting
    // it a second time.
    msg->pData = nullptr;
    if (item == nullptr)
        return;
    if (item == m_acceptItem)
        m_acceptItem = nullptr;
    XSOCKET socket = msg->param1 >= 0 ? item->socket : XINVALID_SOCKET;
    // False for an accept posted before the listener was closed or reopened. Such a socket is
    // closed without asking who takes it.
    const bool current = item->generation == m_generation && m_state == NET_STATE_CONNECTED;
    const sockaddr_in peer = item->peer;
    delete item;
    if (current && msg->param1 < 0) {
        OnAcceptFailed(msg->param2);
        return;
    }
    // An accept that went through ends the run of failures, so the next failure pauses for
    // kAcceptRetryFirstMs again.
    m_acceptRetryMs = 0;
    if (!current) {
        CloseRaw(socket);
    } else {
        OnAccept(peer, socket);
    }
    // Also done after a stale completion, since the stale item may be what kept PostAccept from
    // posting on the present listener.
    if (m_state == NET_STATE_CONNECTED && PostAccept() < 0)
        OnStartConnect(EE_SKT_CONNECT);
}

void CTCPNetServer::OnAcceptFailed(int error)
{
    if (!sys::is_transient_accept_error(error)) {
        // A listener whose accept fails for a reason of its own fails again at once: rather than
        // spin, it is closed and opened anew by the timer.
        XB_Log(kNetServerLogSource, __LINE__, 3, nullptr, "", "", "", "Accept error[%s:%d][%d]\r\n", m_param.address,
               m_port, error);
        DisConnect();
        OnStartConnect(EE_SKT_CONNECT);
        return;
    }
    // Out of descriptors or memory for a moment: the listener is sound, and closing it would turn
    // every device away until the timer opened it again. The connections wait in its backlog.
    m_acceptRetryMs = m_acceptRetryMs == 0 ? kAcceptRetryFirstMs : std::min(m_acceptRetryMs * 2, kAcceptRetryMaxMs);
    const std::string what = "Accept error[" + std::to_string(error) + "], tried again later";
    LogPeerEvent(__LINE__, what.c_str(), m_param.address, m_port);
    XBASIC::SendDelayMsg(GetHandle(), XMSG::NewMsgFrom(GetHandle(), SERVER_MSG_RETRY_ACCEPT, m_generation),
                         m_acceptRetryMs);
}

// Counts one more place for the peer's address; to be called once for each entry put into
// m_pending or m_answered.
void CTCPNetServer::Hold(const sockaddr_in& peer)
{
    ++m_held[peer.sin_addr.s_addr];
}

void CTCPNetServer::Unhold(std::uint32_t address)
{
    const auto found = m_held.find(address);
    if (found == m_held.end())
        return;
    // Entries that reach zero are removed, so m_held has no more addresses than there are held
    // sockets.
    if (--found->second == 0)
        m_held.erase(found);
}

// Sees to it that one more socket can be held, if need be by closing one of the address that holds
// the most. OnAccept calls it before the connection is offered to anyone, so a place may be freed
// even for a connection that is then taken at once.
bool CTCPNetServer::MakeRoomFor(const sockaddr_in& peer)
{
    if (m_pending.size() + m_answered.size() < kMaxPending)
        return true;
    const auto most = std::max_element(m_held.begin(), m_held.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const auto own = m_held.find(peer.sin_addr.s_addr);
    const std::size_t ownHeld = own != m_held.end() ? own->second : 0;
    // The +1 is the newcomer itself. If the largest holder has 4 places and the newcomer's address
    // 2, one moves and both end at 3; with 3 against 2 a move would only swap the two, so the
    // newcomer is refused. With 512 addresses holding one place each, nobody is displaced.
    if (most == m_held.end() || most->first == peer.sin_addr.s_addr || most->second <= ownHeld + 1)
        return false;
    // An answered test first: a flood of tests holds its places that way, never as waiting
    // connections, for more than a sweep.
    auto oldestTest = m_answered.end();
    for (auto it = m_answered.begin(); it != m_answered.end(); ++it) {
        if (it->second.address == most->first &&
            (oldestTest == m_answered.end() || it->second.serial < oldestTest->second.serial))
            oldestTest = it;
    }
    if (oldestTest != m_answered.end()) {
        // This may erase the entry that most points to, so most must not be used after it.
        Unhold(most->first);
        XSOCKET victim = oldestTest->first;
        CloseRaw(victim);
        m_answered.erase(oldestTest);
        return true;
    }
    auto oldest = m_pending.end();
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->second.peer.sin_addr.s_addr == most->first &&
            (oldest == m_pending.end() || it->second.acceptS < oldest->second.acceptS))
            oldest = it;
    }
    if (oldest == m_pending.end())
        return false;
    LogPeerEvent(__LINE__, "Close socket[Pending share taken]", PeerIPText(oldest->second.peer),
                 PortOf(oldest->second.peer));
    Unhold(most->first);
    XSOCKET victim = oldest->first;
    CloseRaw(victim);
    m_pending.erase(oldest);
    return true;
}

// Keeps peers from flooding the log. The first event is written at once; later ones within
// kPeerLogGapMs are only counted, and the count is printed with the next line that gets through.
// Five refusals within 100 ms give one line, and the next line after the gap reports 4 more.
void CTCPNetServer::LogPeerEvent(int line, const char* what, const std::string& ip, int port)
{
    const std::uint64_t now = OS::GetTickMs();
    if (m_lastPeerLogMs != 0 && now - m_lastPeerLogMs < kPeerLogGapMs) {
        ++m_unloggedPeerEvents;
        return;
    }
    m_lastPeerLogMs = now;
    const int unlogged = m_unloggedPeerEvents;
    m_unloggedPeerEvents = 0;
    XB_Log(kNetServerLogSource, line, 3, nullptr, "", "", "", "%s[%s:%d][%d more since the last line]\r\n", what,
           ip.c_str(), port, unlogged);
}

void CTCPNetServer::OnAccept(const sockaddr_in& peer, XSOCKET socket)
{
    if (!MakeRoomFor(peer)) {
        LogPeerEvent(__LINE__, "Close socket[Too many pending]", PeerIPText(peer), PortOf(peer));
        CloseRaw(socket);
        return;
    }
    // The first question is asked with no bytes and a null pointer, so an accept callback has to
    // cope with count 0. That lets it take or refuse a peer by address alone.
    const int decision = DispatchAccept(peer, socket, nullptr, 0);
    // With any other answer the socket is already closed, handed over or listed in m_answered, so
    // it must not be touched here.
    if (decision != ACCEPT_MORE)
        return;
    SPending pending{socket, peer, std::vector<char>(kFirstDataSlack), 0, OS::GetTickSeconds()};
    m_pending.emplace(socket, std::move(pending));
    Hold(peer);
    // One timer serves all waiting connections; Sweep stops it when the table runs empty.
    if (m_sweepTimer == 0)
        m_sweepTimer = XB_SetXTimer(GetHandle(), kSweepMs, XMSG::NewMsg(SERVER_MSG_SWEEP), kSweepMs);
}

// Asks CheckAcceptData for a decision and carries it out. On ACCEPT_MORE the socket is left as it
// is for the caller to keep; on other results the caller must forget it, because it has been
// closed, handed over or moved to m_answered.
int CTCPNetServer::DispatchAccept(const sockaddr_in& peer, XSOCKET socket, const char* bytes, int count)
{
    const std::string peerIP = PeerIPText(peer);
    const int peerPort = PortOf(peer);
    int decision = CheckAcceptData(peer, socket, bytes, count);
    if (decision == ACCEPT_REFUSE) {
        LogPeerEvent(__LINE__, "OnAccept_OnAccept_Error", peerIP, peerPort);
        CloseRaw(socket);
        return decision;
    }
    if (decision == ACCEPT_MORE || decision == ACCEPT_ANSWERED)
        return decision;
    XData* data = nullptr;
    if (count > 0)
        data = new XData(bytes, count, 1);
    // The bytes already read travel with the socket, since the taker can no longer receive them
    // from it.
    XMSG* adopt = XMSG::NewMsgFrom(GetHandle(), SERVER_MSG_ADOPT, socket, peerPort, count,
                                   data != nullptr ? data->Data() : nullptr, peerIP.c_str(), data);
    // The taker may have ended since it was named. A failed send leaves the socket without a new
    // owner, so the server closes it and reports a refusal.
    if (XBASIC::SendMsg(XHandle(decision), adopt) < 0) {
        std::printf("OnAccept_EE_OBJ_NOT_EXIST_%s:%d___%d", peerIP.c_str(), peerPort, decision);
        CloseRaw(socket);
        return ACCEPT_REFUSE;
    }
    // The server's own owner is no connection of the server's: dropping it for a limit, or with
    // the server, would destroy the owner.
    if (decision == GetUserHandle().Value())
        return decision;
    SConnection connection{socket, OS::GetTickSeconds(), peerIP, peerPort, "", 0};
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (sys::local_address(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        connection.localIP = PeerIPText(local);
        connection.localPort = PortOf(local);
    }
    // Keyed by taker: one that takes a second connection has its earlier record replaced, so the
    // limits count takers and not sockets.
    m_connections[decision] = connection;
    ApplyLimits(decision);
    return decision;
}

// With the test flag set, the callback is not asked until 8 bytes are there, and exactly the 8
// marker bytes are answered as a test. A longer message that merely begins with the marker goes to
// the callback like other data.
int CTCPNetServer::CheckAcceptData(const sockaddr_in& peer, XSOCKET socket, const char* bytes, int count)
{
    if ((m_param.flags & LISTEN_FLAG_TEST_AND_WATCH) != 0) {
        if (count < kTestMarkerBytes)
            return ACCEPT_MORE;
        if (count == kTestMarkerBytes && std::memcmp(bytes, kTestMarker, kTestMarkerBytes) == 0) {
            AnswerConnectionTest(socket, peer);
            return ACCEPT_ANSWERED;
        }
    }
    if (m_callback == nullptr)
        return ACCEPT_REFUSE;
    // Preset to refusal, so a callback that leaves the handle alone turns the connection away.
    int handle = ACCEPT_REFUSE;
    m_callback(&handle, GetHandle().Value(), &peer, static_cast<std::uint64_t>(socket), bytes, count, m_param.user);
    return handle;
}

CTCPNetServerToClinet::CTCPNetServerToClinet(XHandle owner) : CTCPNetServer(owner, nullptr)
{
    SetTypeName("ULVAR::CTCPNetServerToClinet::CTCPNetServerToClinet");
}

int CTCPNetServerToClinet::ListenOnRange(int start, int end, const char* address)
{
    m_port = 0;
    m_rangeStart = start;
    m_rangeEnd = end;
    SetAddressText(address);
    m_state = NET_STATE_TO_CONNECT;
    // Makes accept completions and retry messages of an earlier listener stale.
    ++m_generation;
    m_lastConnectMs = OS::GetTickMs();
    if (StartConnect() < 0)
        return EE_SERVER_BIND;
    return m_port;
}

int CTCPNetServerToClinet::CheckAcceptData(const sockaddr_in&, XSOCKET, const char*, int)
{
    // Names the owner without looking at the data, so OnAccept hands the socket over at once and
    // it never enters m_pending. DispatchAccept keeps no record for the owner either, so the
    // connection limits do not apply to these sockets.
    return GetUserHandle().Value();
}

int CreateTCPServerToClient(XHandle owner, int start, int end, int* port, const char* address)
{
    auto* server = new CTCPNetServerToClinet(owner);
    const XHandle handle = server->GetHandle();
    const int result = server->ListenOnRange(start, end, address);
    if (port != nullptr)
        *port = result;
    // Zero is no usable port and counts as a failure, so the caller gets either a handle or a
    // negative code. The object is destroyed here because its handle is never given out.
    if (result <= 0) {
        XBASIC::DestroyObject(handle);
        return result < 0 ? result : EE_SERVER_BIND;
    }
    return handle.Value();
}

// Sends the answer and leaves the close to a delayed message. The same delay and close follow when
// sending fails, so there is one way out for the socket.
void CTCPNetServer::AnswerConnectionTest(XSOCKET socket, const sockaddr_in& peer)
{
    const std::uint64_t start = OS::GetTickMs();
    std::size_t sent = 0;
    // The terminating zero is sent too, 3 bytes in all. A partial send goes on where it stopped.
    while (sent < sizeof kTestAnswer) {
        const long n = sys::send_bytes(socket, kTestAnswer + sent, sizeof kTestAnswer - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0 || !sys::is_would_block(sys::last_error()))
            break;
        const std::uint64_t spent = OS::GetTickMs() - start;
        // The limit covers the whole loop, not each wait: after 300 ms, at most 700 ms are left to
        // wait. The handler does nothing else meanwhile.
        if (spent >= static_cast<std::uint64_t>(kAnswerCloseMs) ||
            sys::wait_writable(socket, kAnswerCloseMs - static_cast<int>(spent)) <= 0)
            break;
    }
    // The socket stays the server's until the delayed close, or until a newcomer takes its place.
    m_answerSerial = m_answerSerial == INT_MAX ? 1 : m_answerSerial + 1;
    m_answered.emplace(socket, SAnswered{peer.sin_addr.s_addr, m_answerSerial});
    // When the test came from a waiting connection, its address counts twice for a moment; Sweep
    // takes the other count back as it removes the pending entry.
    Hold(peer);
    XBASIC::SendDelayMsg(GetHandle(), XMSG::NewMsgFrom(GetHandle(), SERVER_MSG_CLOSE_ANSWERED, socket, m_answerSerial),
                         kAnswerCloseMs);
}

// Reads what has arrived for one waiting connection and asks again with all bytes so far, not just
// the new ones. It leaves m_pending alone; on 0 the caller removes the entry.
int CTCPNetServer::RecvPending(SPending& pending)
{
    const std::string peerIP = PeerIPText(pending.peer);
    const int peerPort = PortOf(pending.peer);
    const int room = static_cast<int>(pending.buffer.size()) - pending.received;
    int got = 0;
    if (room > 0) {
        const long n = sys::receive_bytes(pending.socket, pending.buffer.data() + pending.received,
                                          static_cast<std::size_t>(room));
        // Zero bytes means the peer has closed its side. Would-block is no error, it only means
        // nothing new has come.
        if (n == 0 || (n < 0 && !sys::is_would_block(sys::last_error()))) {
            LogPeerEvent(__LINE__, n == 0 ? "OnAccept_recv_Error[closed]" : "OnAccept_recv_Error", peerIP, peerPort);
            CloseRaw(pending.socket);
            return 0;
        }
        got = n > 0 ? static_cast<int>(n) : 0;
    }
    // Measured in whole seconds and strictly greater: accepted at second 100, a connection is
    // still in time at 115 and late at 116.
    const bool late = OS::GetTickSeconds() - pending.acceptS > static_cast<std::uint64_t>(kFirstDataLimitS);
    if (got > 0) {
        pending.received += got;
        // Late bytes still get this one decision; only if the answer is again ACCEPT_MORE does the
        // time limit close the connection.
        const int decision = DispatchAccept(pending.peer, pending.socket, pending.buffer.data(), pending.received);
        if (decision != ACCEPT_MORE)
            return 0;
        if (late || pending.received >= static_cast<int>(pending.buffer.size())) {
            LogPeerEvent(__LINE__, "OnAccept_RECV_Data_Timeout", peerIP, peerPort);
            CloseRaw(pending.socket);
            return 0;
        }
        return 1;
    }
    const bool full = pending.received >= static_cast<int>(pending.buffer.size());
    if (!late && !full)
        return 1;
    if (pending.received == 0) {
        Log(__LINE__, 3, "Close socket[No data][%s:%d]\r\n", peerIP, peerPort);
    } else {
        // The bytes come straight from the peer, so they are escaped before they go into a log
        // line.
        const std::string seen = EscapeLogText(pending.buffer.data(), static_cast<std::size_t>(pending.received));
        XB_Log(kNetServerLogSource, __LINE__, 3, nullptr, "", "", "",
               full ? "Close socket[Temp Buffer full[%s]][%s:%d]\r\n" : "Close socket[No valid data[%s]][%s:%d]\r\n",
               seen.c_str(), peerIP.c_str(), peerPort);
    }
    CloseRaw(pending.socket);
    return 0;
}

void CTCPNetServer::Sweep()
{
    const std::uint64_t now = OS::GetTickMs();
    // Timer messages that queued up while the handler was busy arrive close together; one within 5
    // ms of the last sweep is skipped.
    if (now - m_lastSweepMs < 5)
        return;
    m_lastSweepMs = now;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (RecvPending(it->second) == 0) {
            // Must come before the erase, which destroys the entry the address is read from.
            Unhold(it->second.peer.sin_addr.s_addr);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    if (m_pending.empty())
        StopSweep();
}

void CTCPNetServer::StopSweep()
{
    XB_StopXTimer(m_sweepTimer);
}

// Called after each recorded hand-over, with the taker just added. First removes records of ended
// takers, then applies the total limit and the limit per address; a limit of 0 is off.
void CTCPNetServer::ApplyLimits(int taker)
{
    // Takers that ended without telling (clients of other classes) leave the table here, so it
    // never holds more than the connections that live.
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (it->first != taker && XBASIC::IsObjExist(XHandle(it->first)) <= 0)
            it = m_connections.erase(it);
        else
            ++it;
    }
    if (m_totalLimit > 0 && static_cast<int>(m_connections.size()) > m_totalLimit) {
        const std::uint64_t now = OS::GetTickMs();
        int removed = 0;
        // Reading the kernel's list is done at most once per kCloseWaitCheckMs. If it frees at
        // least one connection, no live one is dropped for the total limit this time.
        if (now - m_lastCloseWaitMs > kCloseWaitCheckMs) {
            removed = CloseWaitCleanup();
            m_lastCloseWaitMs = now;
        }
        if (removed == 0 && !m_connections.empty()) {
            auto victim = m_connections.begin();
            for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
                if (it->second.handedS < m_connections.begin()->second.handedS) {
                    victim = it;
                    break;
                }
            }
            DropConnection(victim->first, "To_Delete_Connect_B[%s:%d]");
        }
    }
    // Looked up only now, because the steps above may have removed the taker's own record.
    const auto found = m_connections.find(taker);
    // A cheap test first: when the whole table is within the limit, no single address can be over
    // it, and the count is skipped.
    if (m_perAddressLimit > 0 && found != m_connections.end() &&
        static_cast<int>(m_connections.size()) > m_perAddressLimit) {
        const std::string ip = found->second.peerIP;
        int count = 0;
        int oldest = 0;
        std::uint64_t oldestS = UINT64_MAX;
        for (const auto& [handle, connection] : m_connections) {
            if (connection.peerIP != ip)
                continue;
            ++count;
            // With a limit of 3, a fourth connection from the same address drops the one handed
            // over earliest. Among equal seconds the lowest handle goes, as the map is walked in
            // handle order.
            if (connection.handedS < oldestS) {
                oldestS = connection.handedS;
                oldest = handle;
            }
        }
        if (count > m_perAddressLimit)
            DropConnection(oldest, "To_Delete_Connect_C[%s:%d]");
    }
}

void CTCPNetServer::DropConnection(int handle, const char* label)
{
    const auto it = m_connections.find(handle);
    if (it == m_connections.end())
        return;
    XB_Log(kNetServerLogSource, __LINE__, 3, nullptr, "", "", "", label, it->second.peerIP.c_str(),
           it->second.peerPort);
    // The socket is the taker's: destroying the taker closes it. Closing the number here as well
    // could close a descriptor the system has already handed to someone else.
    XBASIC::DestroyObjectAsyn(XHandle(handle));
    m_connections.erase(it);
}

// Drops recorded connections that the kernel lists in CLOSE_WAIT on the server's port and returns
// how many went. Returns 0 when the list cannot be read or is empty, and m_closeWaitFlood then
// keeps its last value.
int CTCPNetServer::CloseWaitCleanup()
{
    OS::SZString lines;
    if (SKT_GetCloseWaitList(m_port, lines) != 0 || lines.c_str()[0] == '\0')
        return 0;
    std::string text = lines.c_str();
    int count = 0;
    for (char c : text)
        count += c == '\n' ? 1 : 0;
    // Judged by the number of lines in the kernel's list, whether or not they match recorded
    // connections.
    m_closeWaitFlood = count > kCloseWaitFlood ? 1 : 0;
    int removed = 0;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        const std::string key = it->second.peerIP + ":" + std::to_string(it->second.peerPort);
        std::size_t at = text.find(key);
        // The address must end there: 1.2.3.4:5 must not match 1.2.3.4:56.
        while (at != std::string::npos && at + key.size() < text.size() && text[at + key.size()] >= '0' &&
               text[at + key.size()] <= '9')
            at = text.find(key, at + 1);
        if (at == std::string::npos) {
            ++it;
            continue;
        }
        // A line serves one entry only.
        text.replace(at, key.size(), std::string(key.size(), ' '));
        XB_Log(kNetServerLogSource, __LINE__, 3, nullptr, "", "", "", "To_Delete_Connect_A[%s:%d]",
               it->second.peerIP.c_str(), it->second.peerPort);
        XBASIC::DestroyObjectAsyn(XHandle(it->first));
        it = m_connections.erase(it);
        ++removed;
    }
    return removed;
}

// Watches an open listener and tries to open a closed one again, at most once per kRelistenMs.
void CTCPNetServer::OnTimer(std::uint64_t nowMs)
{
    if (m_state == NET_STATE_CONNECTED) {
        if (nowMs - m_lastListenCheckMs > kListenCheckMs) {
            m_lastListenCheckMs = nowMs;
            if ((m_param.flags & LISTEN_FLAG_TEST_AND_WATCH) != 0) {
                // A failed check only leaves m_lastWorkingS as it was. With checks about 20 s
                // apart, those near 20, 40 and 60 s must all fail before the 70 s run out, so one
                // bad reading does not reopen the listener.
                if (SKT_GetTCPListenState("", m_port) == 0)
                    m_lastWorkingS = OS::GetTickSeconds();
                else
                    XB_Log(kNetServerLogSource, __LINE__, 6, nullptr, "", "", "", "SKT_GetTCPListenState[%d]Error\r\n",
                           m_port);
            } else {
                // Without the flag the kernel's table is not consulted, and the listener counts as
                // working while the state says connected.
                m_lastWorkingS = OS::GetTickSeconds();
            }
        }
        const std::uint64_t nowS = OS::GetTickSeconds();
        if (nowS - m_lastWorkingS > kListenLostS) {
            XB_Log(kNetServerLogSource, __LINE__, 3, nullptr, "", "", "", "Check Listten Timeout[%s:%d][%d/%d]\r\n",
                   m_param.address, m_port, static_cast<int>(nowS), static_cast<int>(m_lastWorkingS));
            DisConnect();
            // An accept still out on the old listener now completes as stale, and OnAcceptDone
            // closes its socket instead of offering it.
            ++m_generation;
            m_lastConnectMs = nowMs;
            StartConnect();
        }
        return;
    }
    if ((m_state == NET_STATE_TO_CONNECT || m_state == NET_STATE_CONNECTING) && nowMs - m_lastConnectMs > kRelistenMs) {
        XB_Log(kNetServerLogSource, __LINE__, 3, nullptr, "", "", "", "Re ToNetActive[%s:%d]\r\n", m_param.address,
               m_port);
        m_lastConnectMs = nowMs;
        Connect();
    }
}

}  // namespace ULVAR
