/*
 * Runs one connection as a state machine driven by messages: OnMsg hands them to Dispatch, which
 * moves the state, calls the back-end and passes events to the subclass hooks. Enqueue turns a
 * send into an item, counts its cost and gives it to the back-end or to the queue, which FlushSend
 * empties in order once the socket takes data again. The queued byte count feeds both the flow
 * notices to the user and the pausing of reads on a guarded client. OnTimer reconnects and ends
 * connects that hang. Hooks may send, close or replace the back-end from inside a call, so state
 * is set before they run and the back-end is checked again after.
 */
#include "net/UlvarClient.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XData.h"
#include "base/XTimer.h"
#include "net/CompleteIO.h"
#include "net/DNSCache.h"
#include "net/NetIOEvent.h"
#include "net/NetSelect.h"
#include "net/NetSelectWoker.h"
#include "net/SKTConnect.h"
#include "net/SendLimits.h"

#include <algorithm>
#include <cstdint>

namespace {

// 5,242,880 bytes. With the allowance below, a forced send is refused from 6,291,456 queued bytes
// on.
constexpr int kDefaultLimit = 0x500000;
// A forced send passes a full queue until it holds this much more than the limit.
constexpr int kForceAllowance = 0x100000;
constexpr int kClientSendTimeoutMs = 10000;
// Checked on timer ticks, so a hanging connect ends up to one timer period after this.
constexpr int kConnectTimeoutMs = 15000;
// A disconnected client whose last attempt is older reconnects at the next tick.
constexpr std::uint64_t kReconnectSoonMs = 4000;
constexpr int kCompletionPortTimerMs = 2000;
constexpr int kDrainRepostMs = 500;
constexpr int kDrainLimitCapS = 60;
constexpr int kDrainLimitFallbackS = 10;
// What a back-end's Send answers.
constexpr int kSendInFlight = 10;
// The item stays the client's and waits in the queue until XMSG_IO_SEND_DONE arrives.
constexpr int kSendWouldBlock = 2;

// What the allocator takes for a block of n bytes: n with its 8-byte header, in steps of 16, and
// 32 at least (the C library's allocator on 64-bit systems).
std::uint32_t HeapBlock(std::size_t n)
{
    // Adding 23 and clearing the low four bits rounds n + 8 up to a multiple of 16: n = 100 gives
    // 123, then 112; n = 1 gives 16, which the minimum lifts to 32.
    return static_cast<std::uint32_t>(std::max<std::size_t>(32, (n + 8 + 15) & ~static_cast<std::size_t>(15)));
}

sockaddr_in Ipv4Address(const char* text, int port)
{
    sockaddr_in address{};
    address.sin_family = sys::family_ipv4;
    address.sin_port = sys::to_network16(static_cast<std::uint16_t>(port));
    // Null or empty text leaves the address all zero, with the family and port still set.
    if (text != nullptr && text[0] != '\0')
        sys::text_to_address(sys::family_ipv4, text, &address.sin_addr);
    return address;
}

}  // namespace

CUlvarClient::CUlvarClient(int netType, int recvSize)
{
    // Has to come before any send: with m_limit still 0, Enqueue would find 0 >= 0 and refuse
    // every unforced item.
    SetSendBufLimits(kDefaultLimit, 0, 0);
    if (netType > NET_TYPE_NONE && netType <= NET_TYPE_IOEVENT_UDP)
        SetNetType(netType, recvSize);
    // SetNetType has already started the timer when it ran; this covers a client built without a
    // back-end.
    if (m_timerId == 0)
        SetTimer(m_timerPeriodMs);
}

CUlvarClient::~CUlvarClient()
{
    // Goes first because FreeItem returns items to the back-end, which must still exist.
    ClearSend(-1);
    m_backend.reset();
    m_retired.clear();
}

int CUlvarClient::OnMsg(XMSG* msg)
{
    // Only a message that does not run inside another of this object's messages may free the
    // back-ends replaced meanwhile: none of their frames is on the stack then.
    if (m_msgDepth == 0)
        m_retired.clear();
    // A hook can cause another message to run inside this one; the count then stays above zero and
    // the retired back-ends are kept until an outermost message starts.
    ++m_msgDepth;
    const int result = Dispatch(msg);
    --m_msgDepth;
    return result;
}

int CUlvarClient::Dispatch(XMSG* msg)
{
    // Ids above XMSG_NET_TIMER go straight to the base class, so a case added below with a higher
    // id would never be reached.
    if (msg->id > XMSG_NET_TIMER)
        return XBASIC::CMSGObject::OnMsg(msg);
    switch (msg->id) {
    case XMSG_NET_TIMER: {
        const std::uint64_t now = OS::GetTickMs();
        if (m_backend)
            m_backend->OnTimer(now);
        OnTimer(now);
        return 0;
    }
    case XMSG_NET_CONNECT:
    case XMSG_NET_CONNECT_TO:
        if (!m_backend)
            return 0;
        m_lastConnectMs = OS::GetTickMs();
        // Closes the back-end alone, not the client: Close() would cancel the queue, while here
        // the waiting items stay and can go out over the new connection.
        if (m_state == STATE_CONNECTING || m_state == STATE_CONNECTED)
            m_backend->Close();
        m_backend->SetParam(msg);
        Connect();
        return 0;
    case XMSG_NET_CLOSE:
    case XMSG_NET_DISCONNECT:
        Close();
        return 0;
    case XMSG_CONNECT_RESULT:
        // A failed connect to a host name looks the name up afresh next time.
        if (msg->param1 < 0 && m_backend && SKT_GetAddrType(m_backend->GetRemoteHost()) == 3)
            SKT_SetDNSCache(m_backend->GetRemoteHost(), nullptr, 0);
        // OnConnectDone arms the receive itself. Arming again here would read the receive item
        // after it left for the completion port, which frees it when this object's handle died
        // meanwhile (destroyed while this handler runs).
        OnConnectDone(msg);
        // Also runs when OnConnectDone returned early. Without a connection it expires the queued
        // items whose time is up.
        FlushSend();
        return 0;
    case XMSG_NET_SEND:
        Send(msg->pObject, msg->pData, msg->param1, msg->param2, msg->param3, 0);
        return 0;
    case XMSG_NET_SEND_TO: {
        // A port of 0 in param3 means that no address was given; Enqueue then falls back to the
        // default destination, if there is one.
        const sockaddr_in to = Ipv4Address(msg->GetStr(), msg->param3);
        SendTo(msg->pObject, msg->pData, msg->param1, msg->param3 != 0 ? &to : nullptr, 0, msg->param2, 0);
        return 0;
    }
    case ULVAR::XMSG_IO_SEND_DONE:
        // Ends a would-block: Enqueue may again hand items straight to the back-end.
        m_canSend = 1;
        if (m_backend)
            m_backend->OnSendDone(msg);
        if (!m_sendQueue.empty())
            FlushSend();
        return 0;
    case ULVAR::XMSG_IO_RECV:
        if (msg->param1 > 0)
            m_hasReceived = 1;
        if (m_backend)
            m_backend->OnRecv(msg);
        return 0;
    case XBASIC::XMSG_SOCKET_ERROR:
        // A socket number can be reused by the system, so a late error of an earlier connection
        // may carry the current number; the back-end has to recognise the event as well.
        if (msg->param3 == m_socket && m_backend && m_backend->IsCurrentEvent(msg)) {
            m_state = STATE_DISCONNECTED;
            OnNetError(msg->param1 < 0 ? msg->param1 : EE_SKT_CONNECT);
        }
        return 0;
    case XMSG_NET_ADOPT_SOCKET:
        Adopt(msg);
        return 0;
    case XMSG_NET_GET_QUEUED_BYTES:
        ReplyMsg(msg, m_queuedBytes);
        return 0;
    case XMSG_NET_GET_FLOW_STATE:
        // The stored state is refreshed when a mark is crossed and may lag behind the count, so it
        // is recomputed before the answer. A change found here also sends a notice to the user.
        RecomputeFlow();
        SendFlowState(msg->sender, msg->param4);
        return 0;
    case XMSG_NET_CLOSE_AFTER_DRAIN:
        DrainThenClose(msg);
        return 0;
    case XBASIC::XMSG_SEND_ITEM_DONE:
        // The item is not touched here: the message itself brings the amount to subtract, the
        // result, the object and the send id.
        LowerQueued(msg->param2);
        OnSendResult(msg->param1, msg->pObject, msg->param4);
        if (!m_sendQueue.empty())
            FlushSend();
        return 0;
    case XBASIC::XMSG_SENT_BYTES:
        // Bytes that left without an item being finished: the count falls, nothing is reported.
        LowerQueued(msg->param1);
        return 0;
    case XBASIC::XMSG_SET_TYPE_NAME:
        if (m_backend)
            m_backend->SetTypeName(msg->GetStr());
        return XBASIC::CMSGObject::OnMsg(msg);
    case XBASIC::XMSG_SET_OBJ_NAME:
        if (m_backend)
            m_backend->SetObjectName(msg->GetStr());
        return XBASIC::CMSGObject::OnMsg(msg);
    case XMSG_NET_SET_SEND_LIMITS:
        SetSendBufLimits(msg->param1, msg->param2, msg->param3);
        return 0;
    default:
        return XBASIC::CMSGObject::OnMsg(msg);
    }
}

void CUlvarClient::OnDropMsg(XMSG* msg)
{
    // A socket a server handed over and that was never taken is no one else's to close.
    if (msg->id == XMSG_NET_ADOPT_SOCKET && msg->param1 >= 0) {
        XSOCKET socket = msg->param1;
        SKT_CloseSocket(socket);
    }
    if (m_backend)
        m_backend->OnDropMsg(msg);
    else if (msg->id == XMSG_CONNECT_RESULT)
        CloseUnclaimedConnectResult(msg);
    XBASIC::CMSGObject::OnDropMsg(msg);
}

void CUlvarClient::OnDestroy(int value)
{
    // Drops the queue without reports, so no OnSendResult call comes from these items while the
    // object is being destroyed.
    ClearSend(-1);
    if (m_backend)
        m_backend->OnDestroy(value);
    XBASIC::CMSGObject::OnDestroy(value);
}

int CUlvarClient::OnConnectDone(XMSG* msg)
{
    if (!m_backend) {
        CloseUnclaimedConnectResult(msg);
        return 0;
    }
    // A negative answer ends the handling with the state unchanged, and the subclass hears
    // nothing.
    if (m_backend->OnConnect(msg) < 0)
        return 0;
    // Close() cleared m_active while the connect was still running; a connection that arrives late
    // is shut again instead of reviving the client.
    if (m_active == 0) {
        m_backend->Close();
        return 0;
    }
    // A failed connect is told through OnConnect with the negative code, not through OnDisConnect.
    // OnTimer tries again later because m_active stays set.
    if (msg->param1 < 0) {
        m_state = STATE_DISCONNECTED;
    } else {
        // Set before OnConnect runs, so that a send made from that hook can go directly to the
        // back-end.
        m_hasReceived = 1;
        m_canSend = 1;
        m_state = STATE_CONNECTED;
        m_socket = m_backend->GetSocket();
        // A datagram client sends what carries no address to the host it was connected to.
        const int type = m_backend->GetNetType();
        if (type == NET_TYPE_SELECT_UDP || type == NET_TYPE_IOEVENT_UDP)
            m_defaultDest = Ipv4Address(msg->GetStr(), m_backend->GetRemotePort());
    }
    OnConnect(msg->param1);
    FlushSend();
    // OnConnect may have replaced or removed the back-end, hence the second check.
    if (m_backend)
        m_backend->StartRecv();
    return 0;
}

int CUlvarClient::OnSendResult(int, XBASIC::IReferable*, int)
{
    return 0;
}

int CUlvarClient::OnRecvFrom(const char* data, int length, const sockaddr_in*)
{
    // Drops the sender's address; a datagram subclass that needs it overrides this method instead
    // of OnRecvData.
    return OnRecvData(data, length);
}

int CUlvarClient::OnRecvData(const char*, int)
{
    return 0;
}

int CUlvarClient::Connect()
{
    m_active = 1;
    m_state = STATE_CONNECTING;
    // Starts both the 15 s connect limit and the wait before the next reconnect, which OnTimer
    // measures from this moment.
    m_lastConnectMs = OS::GetTickMs();
    int result = m_backend->GetSocket() == XINVALID_SOCKET ? m_backend->CreateSocket() : 0;
    if (result >= 0)
        result = m_backend->StartConnect();
    if (result < 0)
        m_state = STATE_DISCONNECTED;
    return result;
}

int CUlvarClient::ConnectTo(const char* host, int port, int timeoutMs, int rangeStart, int rangeEnd, int bindPort)
{
    if (m_backend && timeoutMs > 0)
        m_backend->SetTimeouts(timeoutMs, -1, -1);
    // Connecting is left to the message handler, so the return value tells about the posting and
    // not about the connection. The bind port travels in the reserved field.
    XMSG* msg = XMSG::NewMsg(XMSG_NET_CONNECT, port, rangeStart, rangeEnd, nullptr, host);
    msg->reserved = bindPort;
    return XBASIC::SendMsg(GetHandle(), msg);
}

int CUlvarClient::Close()
{
    // The fields are reset before the queue is cancelled: sends made from the reports then find no
    // connection and are queued. With m_active at 0 the timer does not reconnect, and with the
    // socket forgotten its late errors no longer match.
    m_active = 0;
    m_state = STATE_IDLE;
    m_hasReceived = 0;
    m_canSend = 0;
    m_socket = XINVALID_SOCKET;
    CancelQueued();
    m_queuedBytes = 0;
    // Nothing is queued now: a paused back-end reads again on its next connection.
    UpdateRecvPause();
    if (m_backend)
        m_backend->Close();
    return 0;
}

void CUlvarClient::CancelQueued()
{
    // Reports may queue new sends: they wait for the next connection.
    std::deque<ULVAR::SIOItem*> failed;
    failed.swap(m_sendQueue);
    for (ULVAR::SIOItem* item : failed)
        Report(item, XBASIC::EE_CANCELLED, true);
}

int CUlvarClient::Send(XBASIC::IReferable* object, const char* data, int length, int force, int sendId, int timeoutMs)
{
    return SendTo(object, data, length, nullptr, force, sendId, timeoutMs);
}

int CUlvarClient::SendCopy(const char* data, int length, int force, int sendId, int timeoutMs)
{
    return SendToCopy(data, length, nullptr, force, sendId, timeoutMs);
}

int CUlvarClient::SendToCopy(const char* data, int length, const sockaddr_in* to, int force, int sendId, int timeoutMs)
{
    // A negative length makes an empty copy, but Enqueue still gets the original length, refuses
    // it and frees the copy.
    auto* copy = new XData(data, length > 0 ? length : 0, 1);
    return Enqueue(copy, copy->Data(), length, to, force, sendId, timeoutMs, ItemCost(length, true));
}

int CUlvarClient::SendTo(XBASIC::IReferable* object, const char* data, int length, const sockaddr_in* to, int force,
                         int sendId, int timeoutMs)
{
    return Enqueue(object, data, length, to, force, sendId, timeoutMs, ItemCost(length, false));
}

std::uint32_t CUlvarClient::ItemCost(int length, bool copied) const
{
    // Unguarded, or on a select back-end, 100 bytes cost 100. Guarded on a completion port, an
    // attached object of 100 bytes costs the item's block plus 100, and a copy costs the item's
    // block, the XData block and 112 for its 101 bytes.
    const auto bytes = static_cast<std::uint32_t>(length > 0 ? length : 0);
    const int type = m_backend ? m_backend->GetNetType() : NET_TYPE_NONE;
    if (!m_guarded || (type != NET_TYPE_IOEVENT_TCP && type != NET_TYPE_IOEVENT_UDP))
        return bytes;
    // The item, and for a copy the buffer object with its bytes and their terminating zero; an
    // object the caller attached is the caller's to count.
    std::uint32_t cost = HeapBlock(sizeof(ULVAR::SIOItem));
    if (copied)
        return cost + HeapBlock(sizeof(XData)) + HeapBlock(static_cast<std::size_t>(bytes) + 1);
    return cost + bytes;
}

int CUlvarClient::Enqueue(XBASIC::IReferable* object, const char* data, int length, const sockaddr_in* to, int force,
                          int sendId, int timeoutMs, std::uint32_t cost)
{
    // The test looks at what is queued before this item, so one item may carry the count past the
    // limit whatever its size. The sum is made in 64 bits because a large limit plus the allowance
    // could overflow an int.
    const bool full = m_queuedBytes >= m_limit &&
        (force == 0 ||
         static_cast<std::int64_t>(m_queuedBytes) >= static_cast<std::int64_t>(m_limit) + kForceAllowance);
    if (full || !m_backend || length < 0) {
        // A refusal is reported even for send id -1, and before the object is released below.
        OnSendResult(EE_NET_SEND_REFUSED, object, sendId);
        // Nobody else may hold the object (a copy made for this send): this frees it.
        if (object != nullptr) {
            object->AddRef();
            object->Release();
        }
        if (m_canSend == 1)
            FlushSend();
        return EE_SKT_QUEUE_FULL;
    }
    ULVAR::SIOItem* item = m_backend->NewSendItem();
    item->SetData(data, length, object);
    item->timeoutMs = timeoutMs > 0 ? timeoutMs : kClientSendTimeoutMs;
    item->createTime = OS::GetTickMs();
    item->sendId = sendId;
    item->bytesDone = 0;
    item->socket = m_socket;
    // Kept in the item so that FreeItem later subtracts exactly what was added, even if the guard
    // or the back-end changed in between.
    item->queuedCost = cost;
    // Counted before the back-end sees the item, so that its completion has something to subtract.
    RaiseQueued(static_cast<int>(cost));
    if (to != nullptr)
        item->peer = *to;
    else if (m_defaultDest.sin_port != 0)
        item->peer = m_defaultDest;

    // The direct path needs an empty queue; otherwise this item would overtake those already
    // waiting.
    if (m_canSend == 1 && m_sendQueue.empty() && m_state == STATE_CONNECTED) {
        item->socket = m_socket;
        const int sent = m_backend->Send(item);
        if (sent == kSendInFlight)
            return 0;
        if (sent == 0) {
            Report(item, 0, false);
            return 0;
        }
        // The return value is still 0: the item was made, and its failure has gone through
        // OnSendResult when it has a send id.
        if (sent < 0) {
            Report(item, EE_SKT_SEND, false);
            OnNetError(sent);
            return 0;
        }
        if (sent == kSendWouldBlock)
            m_canSend = 0;
        m_sendQueue.push_back(item);
        return 0;
    }
    m_sendQueue.push_back(item);
    if (m_canSend == 1)
        FlushSend();
    return 0;
}

void CUlvarClient::Report(ULVAR::SIOItem* item, int result, bool always)
{
    // The report comes before the item is freed, so the hook can still use the object; the item's
    // cost also still counts during the call.
    if (always || item->sendId != -1)
        OnSendResult(result, item->dataObject, item->sendId);
    FreeItem(item);
}

int CUlvarClient::ClearSend(int sendId)
{
    // The size is fixed first and each kept item goes to the back, so one pass visits each item
    // once and keeps the order: ids 1, 2, 1 cleared of 1 leave 2 and return 1.
    const std::size_t n = m_sendQueue.size();
    for (std::size_t i = 0; i < n && !m_sendQueue.empty(); ++i) {
        ULVAR::SIOItem* item = m_sendQueue.front();
        m_sendQueue.pop_front();
        if (sendId == -1 || item->sendId == sendId)
            FreeItem(item);
        else
            m_sendQueue.push_back(item);
    }
    return static_cast<int>(m_sendQueue.size());
}

void CUlvarClient::FlushSend()
{
    const std::uint64_t now = OS::GetTickMs();
    if (m_state == STATE_CONNECTED && m_socket != XINVALID_SOCKET && m_backend) {
        while (!m_sendQueue.empty()) {
            ULVAR::SIOItem* item = m_sendQueue.front();
            // The item may have been queued under an earlier connection, so it gets the current
            // socket.
            item->socket = m_socket;
            const int sent = m_backend->Send(item);
            if (sent == kSendInFlight) {
                m_sendQueue.pop_front();
                continue;
            }
            if (sent == 0) {
                m_sendQueue.pop_front();
                Report(item, 0, false);
                continue;
            }
            if (sent < 0) {
                std::deque<ULVAR::SIOItem*> failed;
                // Emptied before the reports start, so a send made from a report lands in a fresh
                // queue and is not failed with these.
                failed.swap(m_sendQueue);
                for (ULVAR::SIOItem* each : failed)
                    Report(each, EE_SKT_SEND, false);
                OnNetError(sent);
                return;
            }
            if (sent == kSendWouldBlock)
                m_canSend = 0;
            return;
        }
        return;
    }
    // Zero lets OnTimer reconnect at its next tick: an attempt 4,500 ms old no longer waits for
    // the default 10,000 ms.
    if (m_state == STATE_DISCONNECTED && (m_lastConnectMs == 0 || now - m_lastConnectMs > kReconnectSoonMs))
        m_lastConnectMs = 0;
    const int expired = m_state == STATE_IDLE ? EE_NET_SEND_EXPIRED_IDLE : EE_NET_SEND_EXPIRED;
    const std::size_t n = m_sendQueue.size();
    for (std::size_t i = 0; i < n && !m_sendQueue.empty(); ++i) {
        ULVAR::SIOItem* item = m_sendQueue.front();
        m_sendQueue.pop_front();
        // An item made at tick 1,000 with a time-out of 10,000 expires from tick 11,000 on. Expiry
        // is reported for send id -1 too.
        if (item->createTime + static_cast<std::uint64_t>(item->timeoutMs) <= now)
            Report(item, expired, true);
        else
            m_sendQueue.push_back(item);
    }
}

void CUlvarClient::OnTimer(std::uint64_t nowMs)
{
    if (m_active == 0)
        return;
    // An adopted client has a server handle and cannot dial out again; a reconnect time of 0 or
    // less turns reconnecting off.
    if (m_serverHandle == 0 && m_reconnectMs > 0 && m_state == STATE_DISCONNECTED &&
        (m_lastConnectMs == 0 || nowMs - m_lastConnectMs > static_cast<std::uint64_t>(m_reconnectMs))) {
        m_lastConnectMs = nowMs;
        Connect();
    } else if (m_state == STATE_CONNECTING && nowMs - m_lastConnectMs > kConnectTimeoutMs) {
        // This path ends in OnDisConnect, not OnConnect. With the default reconnect time the
        // attempt is by then older than 10,000 ms, so the next tick tries again.
        m_state = STATE_DISCONNECTED;
        OnNetError(EE_SKT_CONNECT);
    }
}

int CUlvarClient::SetReconnectTime(int ms)
{
    m_reconnectMs = ms;
    return 0;
}

int CUlvarClient::SetTimer(int periodMs)
{
    m_timerPeriodMs = periodMs;
    // A client keeps a single timer: a second call changes its period and returns the same id.
    if (m_timerId != 0) {
        XB_SetXTimerElapse(m_timerId, periodMs);
        return m_timerId;
    }
    m_timerId = XB_SetXTimer(GetHandle(), periodMs, XMSG::NewMsg(XMSG_NET_TIMER), -1);
    return m_timerId;
}

void CUlvarClient::KillTimer()
{
    // Without ticks the client neither reconnects by itself nor ends a hanging connect.
    XB_StopXTimer(m_timerId);
}

int CUlvarClient::SetNetType(int netType, int recvSize)
{
    std::unique_ptr<CUlvarObject> backend;
    switch (netType) {
    case NET_TYPE_SELECT_TCP:
        backend = std::make_unique<CNetSelectTCP>();
        break;
    case NET_TYPE_SELECT_UDP:
        backend = std::make_unique<CNetSelectUDP>();
        break;
    case NET_TYPE_IOEVENT_TCP:
        backend = std::make_unique<CNetIOEventTCP>(recvSize);
        break;
    case NET_TYPE_IOEVENT_UDP:
        backend = std::make_unique<CNetIOEventUDP>(recvSize);
        break;
    default:
        break;
    }
    SetNetObject(std::move(backend));
    // Shortens the period but never lengthens it: the default 4,000 ms becomes 2,000, while 1,000
    // stays. Going back to a select type keeps the shorter period.
    if ((netType == NET_TYPE_IOEVENT_TCP || netType == NET_TYPE_IOEVENT_UDP) &&
        m_timerPeriodMs > kCompletionPortTimerMs)
        m_timerPeriodMs = kCompletionPortTimerMs;
    SetTimer(m_timerPeriodMs);
    return 0;
}

void CUlvarClient::SetNetObject(std::unique_ptr<CUlvarObject> backend)
{
    if (backend && backend.get() == m_backend.get())
        return;
    // Runs while the old back-end is still in place, so that it closes its connection and the
    // subclass learns of the loss.
    if (m_state == STATE_CONNECTING || m_state == STATE_CONNECTED)
        OnNetError(XBASIC::EE_CANCELLED);
    if (m_backend) {
        // The items must return to the back-end that made them, so this precedes the move. They
        // vanish without reports.
        ClearSend(-1);
        m_retired.push_back(std::move(m_backend));
    }
    m_backend = std::move(backend);
    if (m_backend) {
        m_backend->SetOwner(this);
        // Hands on the pause state, as UpdateRecvPause calls the back-end just on a change.
        m_backend->SetRecvPaused(m_recvPaused);
    }
}

int CUlvarClient::GetNetType()
{
    return m_backend ? m_backend->GetNetType() : NET_TYPE_NONE;
}

void CUlvarClient::SetSocket(XSOCKET socket)
{
    m_socket = socket;
}

void CUlvarClient::FreeItem(ULVAR::SIOItem* item)
{
    LowerQueued(static_cast<int>(item->queuedCost));
    if (m_backend)
        m_backend->FreeItem(item);
    else
        delete item;
}

int CUlvarClient::CloseAfterDrain(int limitS)
{
    // The start second and the limit travel in the message, so no field is needed. Even with an
    // empty queue the first check comes 500 ms later.
    XMSG* msg = XMSG::NewMsg(XMSG_NET_CLOSE_AFTER_DRAIN, static_cast<int>(OS::GetTickSeconds()),
                             limitS >= kDrainLimitCapS ? kDrainLimitFallbackS : limitS);
    return XBASIC::SendDelayMsg(GetHandle(), msg, kDrainRepostMs);
}

void CUlvarClient::DrainThenClose(XMSG* msg)
{
    const std::int64_t elapsed =
        static_cast<std::int64_t>(OS::GetTickSeconds()) - static_cast<std::int64_t>(msg->param1);
    // With start 100 and limit 10 it still waits at second 110 and destroys the object at the
    // first check from 111 on. Items already handed to the back-end are not in this queue and are
    // not waited for.
    if (!m_sendQueue.empty() && elapsed <= msg->param2) {
        XBASIC::SendDelayMsg(GetHandle(), XMSG::NewMsg(XMSG_NET_CLOSE_AFTER_DRAIN, msg->param1, msg->param2),
                             kDrainRepostMs);
        return;
    }
    DestroySelf();
}

int CUlvarClient::SetSendBufLimits(int limit, int low, int high)
{
    const std::optional<ULVAR::SSendLimits> limits = ULVAR::MakeSendLimits(limit, low, high);
    // Refused values leave the earlier limits in force.
    if (!limits)
        return -1;
    m_limit = limits->limit;
    m_lowMark = limits->low;
    m_highMark = limits->high;
    if (m_state == STATE_CONNECTED)
        RecomputeFlow();
    UpdateRecvPause();
    return 0;
}

void CUlvarClient::GuardSendQueue()
{
    // Items queued before this keep the cost they were given.
    m_guarded = true;
    UpdateRecvPause();
}

void CUlvarClient::UpdateRecvPause()
{
    // Between the marks the earlier decision stands, which prevents rapid switching: with marks
    // 100 and 200, reading stops at 201, stays stopped at 150 and resumes at 99.
    bool paused = m_recvPaused;
    if (!m_guarded || m_queuedBytes < m_lowMark)
        paused = false;
    else if (m_queuedBytes > m_highMark)
        paused = true;
    if (paused == m_recvPaused)
        return;
    m_recvPaused = paused;
    if (!m_backend)
        return;
    m_backend->SetRecvPaused(paused);
    // Only a connection that is up reads again: a closing one (its queue being cancelled) never.
    if (!paused && m_state == STATE_CONNECTED)
        m_backend->StartRecv();
}

void CUlvarClient::OnNetError(int code)
{
    // Unlike Close(), this keeps m_active and the queue: the timer may reconnect and the waiting
    // items go out then, unless they expire. Sends made from OnDisConnect join that queue.
    m_state = STATE_DISCONNECTED;
    m_canSend = 0;
    m_hasReceived = 0;
    if (m_backend)
        m_backend->CloseOnError(code);
    OnDisConnect(code);
}

void CUlvarClient::Adopt(XMSG* msg)
{
    if (!m_backend)
        SetNetType(NET_TYPE_IOEVENT_TCP, 4096);
    // Together with the zero reconnect time this marks the connection as one that came from a
    // server and is not dialled again.
    m_serverHandle = msg->sender;
    m_reconnectMs = 0;
    m_socket = msg->param1;
    OS::SZString host;
    host.SetNoBlank(msg->GetStr());
    m_backend->SetRemoteHost(host.c_str());
    m_backend->SetRemotePort(msg->param2);
    m_hasReceived = 1;
    m_canSend = 1;
    m_state = STATE_CONNECTED;
    m_active = 1;
    const int adopted = m_backend->OnConnect(msg);
    if (adopted < 0) {
        // The subclass gets OnDisConnect here without an OnConnect before it.
        OnNetError(adopted);
        return;
    }
    m_socket = m_backend->GetSocket();
    OnConnect(msg->param1);
    // Bytes that came along with the socket are delivered after OnConnect and before the receive
    // starts, so the subclass sees the stream in order.
    if (msg->pData != nullptr && msg->param3 > 0) {
        const sockaddr_in from = Ipv4Address(host.c_str(), msg->param2);
        OnRecvFrom(msg->pData, msg->param3, &from);
    }
    FlushSend();
    if (m_backend)
        m_backend->StartRecv();
}

void CUlvarClient::SendFlowState(XHandle to, int tag)
{
    // The tag returns the asker's param4, so that it can match the answer; notices of a change
    // carry 0.
    XMSG* msg =
        XMSG::NewMsgFrom(GetHandle(), XMSG_NET_FLOW_STATE, m_flowState, m_queuedBytes, 0, nullptr, "", nullptr, tag);
    XBASIC::SendMsg(to, msg);
}

void CUlvarClient::RaiseQueued(int bytes)
{
    m_queuedBytes += bytes;
    if (m_flowState != FLOW_HIGH && m_queuedBytes > m_highMark)
        RecomputeFlow();
    if (m_guarded && !m_recvPaused)
        UpdateRecvPause();
}

void CUlvarClient::LowerQueued(int bytes)
{
    // Close() sets the count to 0 while items may still be in flight; if 300 bytes complete
    // afterwards, the count stays at 0 instead of turning negative.
    m_queuedBytes = std::max(0, m_queuedBytes - bytes);
    if (m_flowState != FLOW_LOW && m_queuedBytes < m_lowMark)
        RecomputeFlow();
    if (m_recvPaused)
        UpdateRecvPause();
}

void CUlvarClient::RecomputeFlow()
{
    const int state = ULVAR::FlowStateOf(m_queuedBytes, ULVAR::SSendLimits{m_limit, m_lowMark, m_highMark});
    // The user is told about changes of state, not about each queued or finished item.
    if (state == m_flowState)
        return;
    m_flowState = state;
    SendFlowState(GetUserHandle(), 0);
}
