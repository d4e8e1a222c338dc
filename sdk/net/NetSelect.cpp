#include "net/NetSelect.h"

#include "net/NetSelectWoker.h"
#include "net/SKTConnect.h"
#include "net/UlvarClientMsg.h"

namespace {

constexpr int kReceiveSize = 4096;
// The select worker appends the sender's address after the datagram, its NUL and three bytes.
constexpr int kSenderOffset = 4;

}  // namespace

CNetSelectBase::CNetSelectBase(int socketType) : CUlvarObject(kReceiveSize), m_socketType(socketType)
{
    m_sendBufSize = -1;
    m_recvBufSize = -1;
}

CNetSelectBase::~CNetSelectBase()
{
    Release(true);
}

int CNetSelectBase::CreateSocket()
{
    return CreateSocketOfType(m_socketType);
}

int CNetSelectBase::CreateSocketOfType(int type)
{
    return CreateBoundSocket(type, PortCounter(), Diagnostics::console);
}

int CNetSelectBase::StartConnectWith(int udp)
{
    // Every attempt gets a generation of its own: the result of an earlier one never passes.
    NextGeneration();
    m_threadHoldsSocket = m_socket != XINVALID_SOCKET;
    return SKT_AsyncConnect(m_ownerHandle, m_remoteHost.c_str(), m_remotePort, 1, m_generation, m_connectTimeoutMs, 1,
                            m_ownerHandle, m_socket, udp);
}

int CNetSelectBase::OnConnect(XMSG* msg)
{
    if (msg->id == XMSG_NET_ADOPT_SOCKET) {
        if (m_socket != XINVALID_SOCKET && m_socket != msg->param1)
            Close();
        // A connection of its own: late events of an earlier socket with this number never match.
        NextGeneration();
        m_socket = msg->param1;
        SKT_AddToSelect(m_entry, m_socket, m_ownerHandle, m_socketType == sys::datagram_socket, m_generation);
        return CUlvarObject::OnConnect(msg);
    }
    if (msg->pData != nullptr || msg->param4 != m_generation || !m_threadHoldsSocket) {
        CloseUnclaimedConnectResult(msg);
        return EE_NET_STALE_RESULT;
    }
    m_threadHoldsSocket = false;
    // A failed connect thread has closed the socket it was given.
    m_socket = msg->param1 >= 0 ? msg->param1 : XINVALID_SOCKET;
    if (msg->param1 >= 0)
        SKT_AddToSelect(m_entry, m_socket, m_ownerHandle, m_socketType == sys::datagram_socket, m_generation);
    const int result = CUlvarObject::OnConnect(msg);
    if (result < 0)
        return result;
    if (msg->param1 < 0)
        Close();
    return 0;
}

int CNetSelectBase::Close()
{
    Release(true);
    return 0;
}

int CNetSelectBase::CloseOnError(int)
{
    Release(false);
    return 0;
}

void CNetSelectBase::Release(bool raiseGeneration)
{
    if (raiseGeneration)
        NextGeneration();
    if (m_threadHoldsSocket) {
        // The connect thread has it; its result comes back stale and closes it then.
        m_threadHoldsSocket = false;
        m_socket = XINVALID_SOCKET;
    } else if (m_socket != XINVALID_SOCKET) {
        SKT_CloseSelectSocket(m_socket);
    }
    m_entry = 0;
}

bool CNetSelectBase::IsCurrentEvent(const XMSG* msg) const
{
    // The worker's messages carry the generation the socket was registered with; the number alone
    // may already be a new socket's.
    return m_socket != XINVALID_SOCKET && msg->param3 == m_socket && msg->reserved == m_generation;
}

int CNetSelectBase::OnRecv(XMSG* msg)
{
    // Bytes of a connection closed since (read before the close reached the worker) are dropped.
    if (!IsCurrentEvent(msg))
        return 0;
    return CUlvarObject::OnRecv(msg);
}

int CNetSelectBase::Send(ULVAR::SIOItem* item)
{
    item->socket = m_socket;
    return SKT_SelectSend(m_entry, item);
}

CNetSelectTCP::CNetSelectTCP() : CNetSelectBase(sys::stream_socket) { }

int CNetSelectTCP::StartConnect()
{
    return StartConnectWith(0);
}

CNetSelectUDP::CNetSelectUDP() : CNetSelectBase(sys::datagram_socket) { }

int CNetSelectUDP::SetParam(XMSG* msg)
{
    CUlvarObject::SetParam(msg);
    m_bindPort = msg->param1;
    m_remotePort = msg->reserved;
    return 0;
}

int CNetSelectUDP::StartConnect()
{
    return StartConnectWith(1);
}

int CNetSelectUDP::OnRecv(XMSG* msg)
{
    if (!IsCurrentEvent(msg))
        return 0;
    if (m_owner != nullptr && msg->pData != nullptr && msg->param1 >= 0)
        m_owner->OnRecvFrom(msg->pData, msg->param1,
                            reinterpret_cast<const sockaddr_in*>(msg->pData + msg->param1 + kSenderOffset));
    return 0;
}

CUlvarObject::SPortCounter& CNetSelectBase::PortCounter()
{
    static auto* counter = new SPortCounter;
    return *counter;
}
