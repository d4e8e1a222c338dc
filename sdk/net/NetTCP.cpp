/*
 * Submits a non-blocking connect and turns queued send and receive items into completion-port
 * calls. StartConnect resolves the host, opens an IPv4 socket, attaches it and submits the
 * connect; its return of 0 means only that the attempt is under way. PostSend and PostRecv later
 * address the socket by the m_token used in the attach.
 */
#include "net/NetTCP.h"

#include "base/TickClock.h"
#include "net/XTCP.h"

#include "platform/sys/sockets.h"

namespace ULVAR {

CNetTCP::CNetTCP(XHandle user, const char* typeName) : CNetClient(user, typeName, IO_TCP_SEND) { }

int CNetTCP::StartConnect()
{
    // A failed start keeps the queue (base DisConnect): its items wait for the next attempt or
    // expire, as after a refused connect.
    CloseSocket();
    sockaddr_storage address{};
    const int family = SKT_MakeSockAddr(m_host.c_str(), m_port, &address, 4000);
    if (family < 0)
        return family;
    // The socket opened below and the address length given to Connect are both IPv4, so an answer
    // of another family is refused before a socket exists.
    if (family != SKT_AF_INET)
        return EE_SKT_NO_SOCKET;
    m_socket = sys::open_socket(sys::family_ipv4, sys::stream_socket);
    if (m_socket < 0 || sys::set_nonblocking(m_socket, true) != 0) {
        CloseSocket();
        return EE_SKT_NO_SOCKET;
    }
    if (AttachToCompleteIO(GetCompleteIO(), m_socket, GetHandle(), m_token) != 0) {
        CloseSocket();
        return EE_SKT_NO_SOCKET;
    }
    SIOItem* item = TakeItem(IO_CONNECT);
    if (item == nullptr) {
        CNetObject::DisConnect();
        return -1007;
    }
    if (GetCompleteIO()->Connect(m_token, item, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_in)) !=
        0) {
        // A refused submission leaves the item ours.
        GiveBackItem();
        CNetObject::DisConnect();
        return -1007;
    }
    m_state = NET_STATE_CONNECTING;
    m_lastConnectMs = OS::GetTickMs();
    return 0;
}

int CNetTCP::OnRecvFrom(const char* data, int length, const sockaddr_in&)
{
    return OnRecvData(data, length);
}

// The message's three values are taken by length, force and send id, so the time-out is passed as
// 0.
void CNetTCP::OnSendMsg(XMSG* msg)
{
    Send(msg->pObject, msg->pData, msg->param1, msg->param2, msg->param3, 0);
}

int CNetTCP::PostSend(SIOItem* item)
{
    return GetCompleteIO()->Send(m_token, item) == 0 ? 0 : EE_SKT_SEND;
}

int CNetTCP::PostRecv(SIOItem* item)
{
    return GetCompleteIO()->Recv(m_token, item) == 0 ? 0 : EE_SKT_RECV;
}

}  // namespace ULVAR
