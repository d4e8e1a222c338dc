#include "net/NetIOEvent.h"

#include "base/MSGObject.h"
#include "net/CompleteIO.h"
#include "net/SKTConnect.h"
#include "net/UlvarClientMsg.h"

namespace {

// The receive item holds this many bytes whatever receive size the owner asks for.
constexpr int kReceiveBytes = 4096;
// Direct reads after one receive completion. A peer that writes faster than the owner takes the
// bytes would otherwise keep the owner's handler reading for ever, its other messages (timer,
// sends, close) waiting; past this the receive is armed again and its completion queues behind them.
constexpr int kDirectReadsPerCompletion = 64;
// The wait for a host name before a TCP connect.
constexpr int kResolveWaitMs = 4000;

}  // namespace

CNetIOEvent::CNetIOEvent(int recvSize) : CUlvarObject(recvSize), m_recvItem(NewRecvItem())
{
    m_sendBufSize = -1;
    m_recvBufSize = -1;
}

ULVAR::SIOItem* CNetIOEvent::NewRecvItem()
{
    auto* item = new ULVAR::SIOItem;
    item->SetRecvBuffer(kReceiveBytes);
    item->opCode = ULVAR::IO_RECV;
    item->sendId = 0;
    return item;
}

CNetIOEvent::~CNetIOEvent()
{
    Close();
    // An armed item belongs to the port: the completion that brings it back frees it.
    if (m_recvArmed == 0)
        delete m_recvItem;
}

CUlvarObject::SPortCounter& CNetIOEvent::PortCounter()
{
    static auto* counter = new SPortCounter;
    return *counter;
}

int CNetIOEvent::CreateSocketOfType(int type)
{
    return CreateBoundSocket(type, PortCounter(), Diagnostics::log);
}

int CNetIOEvent::Attach()
{
    if (m_token.valid() && ULVAR::GetCompleteIO()->IsCurrent(m_token))
        return 0;
    return ULVAR::AttachToCompleteIO(ULVAR::GetCompleteIO(), m_socket, m_ownerHandle, m_token);
}

bool CNetIOEvent::IsForeign(ULVAR::SIOItem* item)
{
    if (item == m_recvItem)
        return false;
    delete item;
    return true;
}

int CNetIOEvent::OnConnect(XMSG* msg)
{
    if (msg->id == XMSG_NET_ADOPT_SOCKET) {
        // An accepted socket a server hands over: ours from now on.
        if (m_socket != XINVALID_SOCKET && m_socket != msg->param1)
            Close();
        m_socket = msg->param1;
        if (Attach() != 0) {
            SKT_CloseSocket(m_socket);
            return EE_SKT_NO_SOCKET;
        }
        const int result = CUlvarObject::OnConnect(msg);
        if (result >= 0)
            m_connected = 1;
        return result;
    }
    auto* item = reinterpret_cast<ULVAR::SIOItem*>(msg->pData);
    if (item != nullptr) {
        if (IsForeign(item)) {
            msg->pData = nullptr;
            return EE_NET_STALE_RESULT;
        }
        m_recvArmed = 0;
        // A connect of an earlier attempt: its socket was closed through the port and its
        // number may be someone else's by now.
        if (item->generation != m_generation)
            return EE_NET_STALE_RESULT;
    } else {
        if (msg->param4 != m_generation || !m_threadHoldsSocket) {
            CloseUnclaimedConnectResult(msg);
            return EE_NET_STALE_RESULT;
        }
        m_threadHoldsSocket = false;
        // The thread gives back the socket it was handed, or has closed it on failure.
        m_socket = msg->param1 >= 0 ? msg->param1 : XINVALID_SOCKET;
        if (m_socket != XINVALID_SOCKET && Attach() != 0) {
            SKT_CloseSocket(m_socket);
            msg->param1 = EE_SKT_NO_SOCKET;
        }
    }
    const int result = CUlvarObject::OnConnect(msg);
    if (result < 0)
        return result;
    if (msg->param1 < 0)
        CloseOnError(msg->param1);
    else
        m_connected = 1;
    return 0;
}

int CNetIOEvent::Close()
{
    NextGeneration();
    m_connected = 0;
    if (m_threadHoldsSocket) {
        // The connect thread has it; its result comes back stale and closes it then.
        m_threadHoldsSocket = false;
        m_socket = XINVALID_SOCKET;
        m_token = sys::io_socket{};
    } else {
        ULVAR::CloseDrainSocket(ULVAR::GetCompleteIO(), m_socket, m_token);
    }
    return 0;
}

int CNetIOEvent::CloseOnError(int)
{
    return Close();
}

int CNetIOEvent::OnSendDone(XMSG* msg)
{
    auto* item = reinterpret_cast<ULVAR::SIOItem*>(msg->pData);
    if (item == nullptr)
        return 0;
    msg->pData = nullptr;
    const int generation = item->generation;
    const bool failed = msg->param1 < 0;
    if (m_owner != nullptr) {
        if (generation == m_generation) {
            if (item->sendId != -1 || failed)
                m_owner->OnSendResult(failed ? EE_SKT_SEND : 0, item->dataObject, item->sendId);
            // The report may have closed the connection: only a failure of the current one
            // breaks it.
            if (failed && generation == m_generation)
                m_owner->OnNetError(EE_SKT_SEND);
        } else if (item->sendId != -1 || failed) {
            // A send of a connection that has been closed since: answered once all the same,
            // as sent when every byte went out, else as cancelled by the close.
            m_owner->OnSendResult(failed ? XBASIC::EE_CANCELLED : 0, item->dataObject, item->sendId);
        }
    }
    if (m_owner != nullptr)
        m_owner->FreeItem(item);
    else
        FreeItem(item);
    return 0;
}

void CNetIOEvent::OnTimer(std::uint64_t)
{
    if (m_connected == 0)
        return;
    StartRecv();
    if (m_owner != nullptr)
        m_owner->FlushSend();
}

int CNetIOEvent::OnDropMsg(XMSG* msg)
{
    auto* item = reinterpret_cast<ULVAR::SIOItem*>(msg->pData);
    switch (msg->id) {
    case ULVAR::XMSG_IO_SEND_DONE:
        delete item;
        break;
    case ULVAR::XMSG_IO_CONNECT:
        if (item == nullptr) {
            CloseUnclaimedConnectResult(msg);
            return 1;
        }
        [[fallthrough]];
    case ULVAR::XMSG_IO_RECV:
    case ULVAR::XMSG_IO_RECV_FROM:
        if (item != nullptr && !IsForeign(item))
            m_recvArmed = 0;
        break;
    default:
        return 0;
    }
    msg->pData = nullptr;
    return 1;
}

void CNetIOEvent::FreeItem(ULVAR::SIOItem* item)
{
    delete item;
}

ULVAR::SIOItem* CNetIOEvent::TakeRecvItem()
{
    if (m_recvArmed != 0) {
        if (m_recvArmedGeneration == m_generation)
            return nullptr;
        // Still out for a connection closed since: the new one gets an item of its own, and the
        // old one, foreign when it comes back, is freed then.
        m_recvItem = NewRecvItem();
        m_recvArmed = 0;
    }
    m_recvItem->socket = m_socket;
    m_recvItem->opCode = ULVAR::IO_RECV;
    m_recvItem->generation = m_generation;
    m_recvItem->bytesTransferred = 0;
    m_recvItem->recvFlags = 0;
    m_recvItem->sendId = -1;
    m_recvItem->owner = m_ownerHandle;
    m_recvArmed = 1;
    m_recvArmedGeneration = m_generation;
    return m_recvItem;
}

void CNetIOEvent::SetRecvPaused(bool paused)
{
    m_recvPaused = paused;
}

int CNetIOEvent::StartRecv()
{
    if (m_connected == 0 || m_recvPaused)
        return 0;
    ULVAR::SIOItem* item = TakeRecvItem();
    if (item == nullptr)
        return 0;
    if (PostRecv(item) < 0) {
        m_recvArmed = 0;
        if (m_owner != nullptr)
            m_owner->OnNetError(EE_SKT_RECV);
        return EE_SKT_RECV;
    }
    return 0;
}

int CNetIOEvent::HandleRecv(XMSG* msg)
{
    auto* item = reinterpret_cast<ULVAR::SIOItem*>(msg->pData);
    if (item == nullptr)
        return 0;
    if (IsForeign(item)) {
        msg->pData = nullptr;
        return 0;
    }
    if (msg->param1 > 0 && item->generation == m_generation) {
        Deliver(item->buffer.buf, msg->param1, &item->peer);
        // Read what else has come before arming again: a burst costs one completion. Delivering
        // may close or replace the connection, or pause the reading, which ends it.
        for (int reads = 0; reads < kDirectReadsPerCompletion && !m_recvPaused && m_socket != XINVALID_SOCKET &&
             item->generation == m_generation;
             ++reads) {
            const long n = ReadDirect(item);
            if (n <= 0)
                break;
            item->buffer.buf[n] = 0;
            Deliver(item->buffer.buf, static_cast<int>(n), &item->peer);
        }
        const bool current = item->generation == m_generation && m_socket != XINVALID_SOCKET;
        if (current && m_recvPaused) {
            // Kept unarmed: the owner's resume arms it again (StartRecv).
            m_recvArmed = 0;
            return 0;
        }
        if (current && PostRecv(item) >= 0)
            return 0;
    }
    m_recvArmed = 0;
    if (m_connected == 0)
        return 0;
    if (item->generation == m_generation) {
        if (m_owner != nullptr)
            m_owner->OnNetError(EE_SKT_RECV);
    } else {
        // The item came back from an earlier connection: it now serves the current one.
        StartRecv();
    }
    return 0;
}

ULVAR::SIOItem* CNetIOEvent::MakeSendItem(int opCode)
{
    auto* item = new ULVAR::SIOItem;
    item->opCode = opCode;
    item->generation = m_generation;
    item->owner = m_ownerHandle;
    return item;
}

CNetIOEventTCP::CNetIOEventTCP(int recvSize) : CNetIOEvent(recvSize) { }

int CNetIOEventTCP::CreateSocket()
{
    return CreateSocketOfType(sys::stream_socket);
}

int CNetIOEventTCP::StartConnect()
{
    if (m_socket == XINVALID_SOCKET) {
        const int created = CreateSocket();
        if (created < 0)
            return created;
    }
    sockaddr_storage address{};
    const int family = SKT_MakeSockAddr(m_remoteHost.c_str(), m_remotePort, &address, kResolveWaitMs);
    if (family < 0) {
        Close();
        return family;
    }
    if (Attach() != 0) {
        Close();
        return EE_SKT_NO_SOCKET;
    }
    ULVAR::SIOItem* item = TakeRecvItem();
    if (item == nullptr) {
        Close();
        return EE_NET_CONNECT_START;
    }
    NextGeneration();
    item->opCode = ULVAR::IO_CONNECT;
    item->bytesDone = 0;
    item->generation = m_generation;
    const socklen_t length = family == SKT_AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (ULVAR::GetCompleteIO()->Connect(m_token, item, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        Close();
        return EE_NET_CONNECT_START;
    }
    return 0;
}

int CNetIOEventTCP::OnRecv(XMSG* msg)
{
    return HandleRecv(msg);
}

ULVAR::SIOItem* CNetIOEventTCP::NewSendItem()
{
    return MakeSendItem(ULVAR::IO_TCP_SEND);
}

int CNetIOEventTCP::Send(ULVAR::SIOItem* item)
{
    item->socket = m_socket;
    return ULVAR::GetCompleteIO()->Send(m_token, item) == 0 ? 10 : EE_SKT_SEND;
}

int CNetIOEventTCP::PostRecv(ULVAR::SIOItem* item)
{
    item->bytesTransferred = 0;
    item->recvFlags = 0;
    return ULVAR::GetCompleteIO()->Recv(m_token, item) == 0 ? 0 : EE_SKT_RECV;
}

void CNetIOEventTCP::Deliver(const char* data, int length, const sockaddr_in*)
{
    if (m_owner != nullptr)
        m_owner->OnRecvData(data, length);
}

long CNetIOEventTCP::ReadDirect(ULVAR::SIOItem* item)
{
    // Through the port: it may close the socket meanwhile (its owner's handle gone while this
    // handler still runs), and the number could then be another socket's.
    return ULVAR::GetCompleteIO()->ReadNow(m_token, item->buffer.buf, item->buffer.len);
}

CNetIOEventUDP::CNetIOEventUDP(int recvSize) : CNetIOEvent(recvSize) { }

int CNetIOEventUDP::SetParam(XMSG* msg)
{
    CUlvarObject::SetParam(msg);
    m_bindPort = msg->param1;
    m_remotePort = msg->reserved;
    return 0;
}

int CNetIOEventUDP::CreateSocket()
{
    return CreateSocketOfType(sys::datagram_socket);
}

int CNetIOEventUDP::StartConnect()
{
    // The resolving thread may close the socket it is handed; it must be one the port never saw.
    if (m_token.valid())
        Close();
    if (m_socket == XINVALID_SOCKET) {
        const int created = CreateSocket();
        if (created < 0)
            return created;
    }
    if (m_remotePort == 0)
        m_remotePort = m_localPort;
    if (m_remoteHost.length() == 0)
        m_remoteHost = m_localIP;
    NextGeneration();
    m_threadHoldsSocket = true;
    return SKT_AsyncConnectUDP(m_ownerHandle, m_remoteHost.c_str(), m_remotePort, 0, m_generation, m_connectTimeoutMs,
                               1, 0, m_socket);
}

int CNetIOEventUDP::OnRecv(XMSG* msg)
{
    return HandleRecv(msg);
}

ULVAR::SIOItem* CNetIOEventUDP::NewSendItem()
{
    return MakeSendItem(ULVAR::IO_UDP_SEND);
}

int CNetIOEventUDP::Send(ULVAR::SIOItem* item)
{
    item->socket = m_socket;
    return ULVAR::GetCompleteIO()->SendTo(m_token, item) == 0 ? 10 : EE_SKT_SEND;
}

int CNetIOEventUDP::PostRecv(ULVAR::SIOItem* item)
{
    item->bytesTransferred = 0;
    item->recvFlags = 0;
    return ULVAR::GetCompleteIO()->RecvFrom(m_token, item) == 0 ? 0 : EE_SKT_RECV;
}

void CNetIOEventUDP::Deliver(const char* data, int length, const sockaddr_in* from)
{
    if (m_owner != nullptr)
        m_owner->OnRecvFrom(data, length, from);
}

long CNetIOEventUDP::ReadDirect(ULVAR::SIOItem* item)
{
    socklen_t length = sizeof item->peer;
    return ULVAR::GetCompleteIO()->ReadNow(m_token, item->buffer.buf, item->buffer.len,
                                           reinterpret_cast<sockaddr*>(&item->peer), &length);
}
