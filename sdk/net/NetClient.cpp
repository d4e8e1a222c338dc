/*
 * Runs a socket whose sends and receives are finished by a completion port that answers with
 * messages to this object's handler. SendDataTo queues an item, FlushSend hands queued items to
 * PostSend once connected, and OnSendDone reports and frees them; m_queuedBytes counts an item
 * from queueing until it is freed, so bytes in the port's hands count too. PostReceive arms a
 * single receive item, and OnRecvDone passes its bytes to OnRecvFrom and arms it again. Connect
 * results and adopted sockets meet in OnConnectResult, errors in OnNetError. m_generation tells
 * completions of the present connection from those of an earlier one.
 */
#include "net/NetClient.h"

#include "base/HandleCalls.h"
#include "base/OSUtils.h"
#include "base/TickClock.h"
#include "base/XData.h"
#include "net/DNSCache.h"
#include "net/LogText.h"
#include "net/NetServer.h"
#include "net/XTCP.h"

#include "platform/sys/sockets.h"

#include <cerrno>
#include <cstdio>

namespace ULVAR {

CNetClient::CNetClient(XHandle user, const char* typeName, int sendOpCode)
    : CNetObject(user, typeName), m_sendOpCode(sendOpCode)
{
    // Without this call m_limits.limit would be 0, and SendDataTo would refuse unforced sends even
    // with an empty queue.
    SetSendBufLimits(kDefaultLimit, 0, 0);
}

CNetClient::~CNetClient()
{
    ClearSend(-1);
}

int CNetClient::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case NET_MSG_SEND:
    case NET_MSG_SEND_TO:
        OnSendMsg(msg);
        return 0;
    case XMSG_IO_CONNECT:
        OnConnectDone(msg);
        return 0;
    case SERVER_MSG_ADOPT:
        Adopt(msg);
        return 0;
    case XMSG_IO_SEND_DONE:
        OnSendDone(msg);
        return 0;
    case XMSG_IO_RECV:
    case XMSG_IO_RECV_FROM:
        OnRecvDone(msg);
        return 0;
    case NET_MSG_QUEUED_BYTES:
        ReplyMsg(msg, m_queuedBytes);
        return 0;
    case NET_MSG_GET_FLOW_STATE:
        // The user gets an untagged report from RecomputeFlow; the asker then gets its own, marked
        // with param4.
        RecomputeFlow();
        SendFlowState(msg->sender, msg->param4);
        return 0;
    case NET_MSG_CLOSE_AFTER_DRAIN:
        DrainThenClose(msg);
        return 0;
    case NET_MSG_SEND_LIMITS:
        SetSendBufLimits(msg->param1, msg->param2, msg->param3);
        return 0;
    case NET_MSG_TIMER:
        if (m_state == NET_STATE_CONNECTED) {
            // Retries a receive that could not be armed earlier; nothing happens while one is
            // pending.
            PostReceive();
            if (!m_queue.empty())
                FlushSend();
        }
        return CNetObject::OnMsg(msg);
    default:
        return CNetObject::OnMsg(msg);
    }
}

void CNetClient::OnDropMsg(XMSG* msg)
{
    // A socket a server handed over and that was never taken is no one else's to close.
    if (msg->id == SERVER_MSG_ADOPT && msg->param1 >= 0) {
        XSOCKET socket = msg->param1;
        SKT_CloseSocket(socket);
    }
    if (msg->id == XMSG_IO_SEND_DONE && msg->pData != nullptr) {
        // The item came back from the port but OnSendDone never saw it, so it is freed here and
        // its bytes leave the count.
        FreeItem(reinterpret_cast<SIOItem*>(msg->pData));
        msg->pData = nullptr;
        return;
    }
    CNetObject::OnDropMsg(msg);
}

void CNetClient::OnDestroy(int value)
{
    ClearSend(-1);
    CNetObject::OnDestroy(value);
}

void CNetClient::DisConnect()
{
    FailQueue(EE_SKT_CONNECT);
    CNetObject::DisConnect();
}

void CNetClient::FailQueue(int result)
{
    std::deque<SIOItem*> queue;
    // The queue is emptied before the reports: a send made from OnSendResult lands in the new
    // m_queue instead of disturbing this loop.
    queue.swap(m_queue);
    for (SIOItem* item : queue) {
        OnSendResult(result, item->dataObject, item->sendId);
        FreeItem(item);
    }
}

int CNetClient::OnSendResult(int, XBASIC::IReferable*, int)
{
    return 0;
}

void CNetClient::OnStartConnect(int result)
{
    if (result < 0)
        OnConnectResult(result);
}

void CNetClient::OnConnectDone(XMSG* msg)
{
    if (!IsCurrentItem(msg)) {
        // The attempt ended before (time-out, adopted socket): a connection taken over meanwhile
        // could not arm its receive while the item was the port's.
        PostReceive();
        return;
    }
    const int result = msg->param1 < 0 ? msg->param1 : 0;
    // A failed connect to a host name looks the name up afresh next time.
    if (result < 0 && SKT_GetAddrType(m_host.c_str()) == 3)
        SKT_SetDNSCache(m_host.c_str(), nullptr, 0);
    OnConnectResult(result);
}

void CNetClient::Adopt(XMSG* msg)
{
    const XSOCKET socket = msg->param1;
    // The socket of an earlier connection ends here; its completions are stale from now on.
    if (m_socket != XINVALID_SOCKET && m_socket != socket)
        CNetObject::DisConnect();
    m_serverHandle = msg->sender;
    m_reconnectMs = 0;
    m_socket = socket;
    m_host.SetNoBlank(msg->GetStr());
    m_port = msg->param2;
    // Items prepared before this point no longer match and are treated as stale.
    ++m_generation;
    if (socket < 0 || sys::set_nonblocking(m_socket, true) != 0 ||
        AttachToCompleteIO(GetCompleteIO(), m_socket, GetHandle(), m_token) != 0) {
        OnConnectResult(EE_SKT_CONNECT);
        return;
    }
    OnConnectResult(0);
    // OnConnect may have closed the connection again, and the first data is optional.
    if (m_state != NET_STATE_CONNECTED || msg->pData == nullptr || msg->param3 <= 0)
        return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = sys::to_network16(static_cast<std::uint16_t>(m_port));
    sys::text_to_address(sys::family_ipv4, m_host.c_str(), &from.sin_addr);
    // The receive is already armed, but its completion waits as a message until this handler
    // returns, so the data that came with the handover is delivered first.
    OnRecvFrom(msg->pData, msg->param3, from);
}

void CNetClient::OnConnectResult(int result)
{
    if (result < 0) {
        // The base version closes without FailQueue, so queued sends survive a failed attempt and
        // can go out on a later connection unless they expire first.
        CNetObject::DisConnect();
    } else {
        socklen_t length = sizeof m_localAddress;
        sys::local_address(m_socket, reinterpret_cast<sockaddr*>(&m_localAddress), &length);
    }
    char now[64];
    // The host may be a peer's address text or a caller's name: never raw into the line.
    const std::string host = EscapeLogText(m_host.c_str(), m_host.length());
    std::printf("CNetClient::OnConnectResult[%s][%s:%d][%d]\r\n",
                OS::FormatTimeMs(now, 0, "%04d-%02d-%02d %02d:%02d:%02d-%03d"), host.c_str(), m_port, result);
    // Set before OnConnect, so that a send made inside it goes straight to the port.
    m_state = result < 0 ? NET_STATE_TO_CONNECT : NET_STATE_CONNECTED;
    OnConnect(result < 0 ? EE_SKT_CONNECT : 0);
    // After a failure this only weeds out expired sends.
    FlushSend();
    if (result >= 0)
        PostReceive();
}

void CNetClient::OnNetError(int code)
{
    // A lost connection fails the queue and is reported through OnDisConnect; an attempt still
    // under way ends in OnConnectResult, which keeps the queue. In other states the error is
    // dropped.
    if (m_state == NET_STATE_CONNECTED) {
        DisConnect();
        OnDisConnect(code);
    } else if (m_state == NET_STATE_CONNECTING) {
        OnConnectResult(EE_NET_CONNECT_ERROR);
    }
}

void CNetClient::PostReceive()
{
    if (m_state != NET_STATE_CONNECTED)
        return;
    SIOItem* item = TakeItem(m_sendOpCode == IO_UDP_SEND ? IO_RECV_FROM : IO_RECV);
    if (item == nullptr)
        return;
    // The buffer is made once and reused by later receives.
    if (item->buffer.buf == nullptr)
        item->SetRecvBuffer(m_recvBufferBytes);
    item->socket = m_socket;
    const int result = PostRecv(item);
    if (result < 0) {
        // Given back first, because OnNetError calls out to OnDisConnect, where a new connection
        // may need the item.
        GiveBackItem();
        OnNetError(result);
    }
}

void CNetClient::OnRecvDone(XMSG* msg)
{
    auto* item = reinterpret_cast<SIOItem*>(msg->pData);
    if (!IsCurrentItem(msg)) {
        // The receive of a connection closed before: the current one may not be receiving yet,
        // as its receive could not be armed while this item was still the port's.
        PostReceive();
        return;
    }
    if (m_state != NET_STATE_CONNECTED)
        return;
    const bool datagram = m_sendOpCode == IO_UDP_SEND;
    if (msg->param1 < 0) {
        // A datagram socket learns of an earlier send to a closed port on its next receive; that
        // says nothing about this socket, which goes on receiving.
        if (datagram && msg->param2 == ECONNREFUSED)
            PostReceive();
        else
            OnNetError(EE_SKT_RECV);
        return;
    }
    // Zero bytes on a stream mean that the peer has closed its side.
    if (msg->param1 == 0 && !datagram) {
        OnNetError(EE_SKT_RECV);
        return;
    }
    // An empty datagram is a datagram like any other, not a closed connection.
    OnRecvFrom(item->buffer.buf, msg->param1, item->peer);
    // Takes what has already arrived without another trip through the port. With the default
    // 4096-byte buffer a stream delivers at most 65 pieces, 266,240 bytes, before other messages
    // get their turn. A read overwrites the buffer, so OnRecvFrom must copy what it wants to keep;
    // the state is checked on each round because OnRecvFrom may close the connection.
    for (int i = 0; i < kMaxDirectReads && m_state == NET_STATE_CONNECTED; ++i) {
        sockaddr_in from = item->peer;
        socklen_t length = sizeof from;
        const long n = GetCompleteIO()->ReadNow(m_token, item->buffer.buf, item->buffer.len,
                                                reinterpret_cast<sockaddr*>(&from), &length);
        // Ends only the direct reads; no error is raised here, and the port is asked again below.
        if (n < 0 || (n == 0 && !datagram))
            break;
        // n can equal buffer.len; the spare byte that SetRecvBuffer adds then takes the NUL.
        item->buffer.buf[n] = 0;
        OnRecvFrom(item->buffer.buf, static_cast<int>(n), from);
    }
    PostReceive();
}

int CNetClient::Send(XBASIC::IReferable* object, const char* data, int length, int force, int sendId, int timeoutMs)
{
    return SendDataTo(object, data, length, nullptr, force, sendId, timeoutMs);
}

int CNetClient::SendCopy(const char* data, int length, int force, int sendId, int timeoutMs)
{
    // The copy starts without a reference: the queued item takes one, and SendDataTo disposes of
    // the copy on refusal.
    auto* copy = new XData(data, length, 1);
    return Send(copy, copy->Data(), copy->Size(), force, sendId, timeoutMs);
}

int CNetClient::SendToCopy(const char* data, int length, const sockaddr_in* to, int force, int sendId, int timeoutMs)
{
    auto* copy = new XData(data, length, 1);
    // Goes to SendDataTo directly, as Send has no destination parameter.
    return SendDataTo(copy, copy->Data(), copy->Size(), to, force, sendId, timeoutMs);
}

int CNetClient::SendDataTo(XBASIC::IReferable* object, const char* data, int length, const sockaddr_in* to, int force,
                           int sendId, int timeoutMs)
{
    // The test looks at the bytes already counted, not at the new item, so one send may overshoot.
    // With a limit of 5,242,880 a forced send is refused only from 6,291,456 on.
    if (m_queuedBytes >= m_limits.limit && (force == 0 || m_queuedBytes >= m_limits.limit + kForceSlack)) {
        OnSendResult(EE_NET_SENDBUF_FULL, object, sendId);
        // A copy that nobody else holds ends here.
        if (object != nullptr) {
            object->AddRef();
            object->Release();
        }
        std::printf("CNetClient::SendDataTo_error_EE_NET_SENDBUF_FULL_%s:%d\r\n",
                    EscapeLogText(m_host.c_str(), m_host.length()).c_str(), m_port);
        return EE_NET_QUEUE_REFUSED;
    }
    auto* item = new SIOItem;
    item->opCode = m_sendOpCode;
    item->generation = m_generation;
    item->owner = GetHandle();
    item->SetData(data, length, object);
    item->timeoutMs = timeoutMs > 0 ? timeoutMs : kDefaultSendTimeoutMs;
    item->sendId = sendId;
    if (to != nullptr)
        item->peer = *to;
    m_queue.push_back(item);
    RaiseQueued(static_cast<int>(item->buffer.len));
    // This may already fail and free the item, so it is not touched afterwards; the caller still
    // gets 0.
    FlushSend();
    return 0;
}

void CNetClient::FlushSend()
{
    if (m_state == NET_STATE_CONNECTED) {
        while (!m_queue.empty()) {
            SIOItem* item = m_queue.front();
            m_queue.pop_front();
            item->socket = m_socket;
            // The item may have been queued before this connection began; with its old number
            // OnSendDone would take it for stale.
            item->generation = m_generation;
            const int result = PostSend(item);
            if (result >= 0)
                continue;
            // Put back so that FailQueue reports this item too, ahead of the ones behind it.
            m_queue.push_front(item);
            FailQueue(EE_SKT_SEND);
            OnNetError(result);
            return;
        }
        return;
    }
    const std::uint64_t now = OS::GetTickMs();
    const int expired = m_state == NET_STATE_IDLE ? EE_NET_ITEM_EXPIRED_IDLE : EE_NET_ITEM_EXPIRED;
    std::deque<SIOItem*> kept;
    std::deque<SIOItem*> queue;
    queue.swap(m_queue);
    for (SIOItem* item : queue) {
        // An item made at tick 1000 with a time-out of 10,000 expires from tick 11,000 on.
        if (item->createTime + static_cast<std::uint64_t>(item->timeoutMs) <= now) {
            OnSendResult(expired, item->dataObject, item->sendId);
            FreeItem(item);
        } else {
            kept.push_back(item);
        }
    }
    // Sends queued by the reports go behind the ones kept.
    for (SIOItem* item : m_queue)
        kept.push_back(item);
    m_queue.swap(kept);
}

void CNetClient::OnSendDone(XMSG* msg)
{
    auto* item = reinterpret_cast<SIOItem*>(msg->pData);
    msg->pData = nullptr;
    if (item == nullptr)
        return;
    const bool current = item->generation == m_generation;
    const bool failed = msg->param1 < 0;
    // A send id of -1 mutes success only; a failure is still reported. An item of an earlier
    // connection is freed without a report.
    if (current && (item->sendId != -1 || failed))
        OnSendResult(failed ? EE_SKT_SEND : 0, item->dataObject, item->sendId);
    FreeItem(item);
    if (current && failed)
        OnNetError(EE_SKT_SEND);
}

int CNetClient::ClearSend(int sendId)
{
    std::deque<SIOItem*> kept;
    // Only waiting items are reached; those handed to the port come back through OnSendDone.
    for (SIOItem* item : m_queue) {
        if (sendId == -1 || item->sendId == sendId)
            FreeItem(item);
        else
            kept.push_back(item);
    }
    m_queue.swap(kept);
    return static_cast<int>(m_queue.size());
}

void CNetClient::FreeItem(SIOItem* item)
{
    // buffer.len must be read before the delete.
    LowerQueued(static_cast<int>(item->buffer.len));
    delete item;
}

void CNetClient::RaiseQueued(int bytes)
{
    m_queuedBytes += bytes;
    // Once the state is FLOW_HIGH, further growth sends no more reports.
    if (m_flowState != FLOW_HIGH && m_queuedBytes > m_limits.high)
        RecomputeFlow();
}

void CNetClient::LowerQueued(int bytes)
{
    m_queuedBytes = m_queuedBytes > bytes ? m_queuedBytes - bytes : 0;
    // Likewise, a queue that goes on shrinking in FLOW_LOW stays silent.
    if (m_flowState != FLOW_LOW && m_queuedBytes < m_limits.low)
        RecomputeFlow();
}

void CNetClient::RecomputeFlow()
{
    m_flowState = FlowStateOf(m_queuedBytes, m_limits);
    SendFlowState(0, 0);
}

void CNetClient::SendFlowState(XHandle to, int tag)
{
    // A zero handle stands for this object's user.
    const XHandle target = to.Value() != 0 ? to : GetUserHandle();
    XMSG* msg = XMSG::NewMsgFrom(GetHandle(), NET_MSG_FLOW_STATE, m_flowState, m_queuedBytes);
    msg->param4 = tag;
    XBASIC::SendMsg(target, msg);
}

int CNetClient::SetSendBufLimits(int limit, int low, int high)
{
    const std::optional<SSendLimits> limits = MakeSendLimits(limit, low, high);
    // Refused values leave the earlier limits in force.
    if (!limits)
        return -1;
    m_limits = *limits;
    if (m_state == NET_STATE_CONNECTED)
        RecomputeFlow();
    return 0;
}

void CNetClient::DrainThenClose(XMSG* msg)
{
    const std::int64_t elapsed =
        static_cast<std::int64_t>(OS::GetTickSeconds()) - static_cast<std::int64_t>(msg->param1);
    // param1 is the start in tick seconds and param2 the longest wait, both passed on unchanged
    // with the repost. With 100 and 5 it still waits at second 105 and closes at 106, even with
    // bytes left; with nothing queued it closes at once.
    if (m_queuedBytes > 0 && elapsed <= msg->param2) {
        XBASIC::SendDelayMsg(GetHandle(), XMSG::NewMsg(NET_MSG_CLOSE_AFTER_DRAIN, msg->param1, msg->param2),
                             kDrainRepostMs);
        return;
    }
    DestroySelf();
}

}  // namespace ULVAR
