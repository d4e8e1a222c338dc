/*
 * Opens, binds and attaches an IPv4 datagram socket, then moves datagrams over it through
 * completion-port items. StartConnect creates the socket if there is none, attaches it, reports
 * the outcome through OnConnectResult and then fills in a port or host text that was left open.
 * Sends come either through Send, which uses m_defaultDest, or from a message whose address is
 * parsed first; both end in SendDataTo.
 */
#include "net/NetUDPServer.h"

#include "base/HandleCalls.h"
#include "base/XLog.h"
#include "net/NetServer.h"
#include "net/PortRange.h"

#include "platform/sys/sockets.h"

namespace ULVAR {

namespace {

// The port-range binding of the UDP servers (the TCP servers keep their own).
CPortRange& UDPRange()
{
    // Created on first use and never deleted, so the rotating offset lasts as long as the process.
    static auto* range = new CPortRange;
    return *range;
}

}  // namespace

CNetUDPServer::CNetUDPServer(XHandle user, const char* typeName) : CNetClient(user, typeName, IO_UDP_SEND) { }

int CNetUDPServer::CreateSocket()
{
    if (m_socket != XINVALID_SOCKET)
        DisConnect();
    m_socket = sys::open_socket(sys::family_ipv4, sys::datagram_socket);
    if (m_socket < 0 || sys::set_nonblocking(m_socket, true) != 0) {
        CloseSocket();
        return EE_SKT_NO_SOCKET;
    }
    // Address reuse must be set before the bind to have an effect on it.
    if (m_reuseAddress != 0)
        sys::set_reuse_address(m_socket);
    if (UDPRange().Bind(m_socket, m_port, m_rangeStart, m_rangeEnd) < 0) {
        XB_Log("NetUDPServer.cpp", __LINE__, 3, nullptr, "", "", "", "bind error[%s:%d][%d]\r\n", m_host.c_str(),
               m_port, sys::last_error());
        DisConnect();
        return EE_SERVER_BIND;
    }
    return 0;
}

int CNetUDPServer::StartConnect()
{
    if (m_socket == XINVALID_SOCKET) {
        const int created = CreateSocket();
        if (created < 0)
            return created;
    }
    const int attached =
        AttachToCompleteIO(GetCompleteIO(), m_socket, GetHandle(), m_token) == 0 ? 0 : EE_SERVER_ATTACH;
    OnConnectResult(attached);
    // With port 0 or a range the port is not known beforehand, so it is taken from the local
    // address. Once it is stored, a later CreateSocket asks for this same port, because
    // CPortRange::Bind searches a range only when the port is 0 or less.
    if (m_port <= 0)
        m_port = sys::from_network16(m_localAddress.sin_port);
    if (m_host.c_str()[0] == '\0')
        m_host = PeerIPText(m_localAddress).c_str();
    return attached;
}

int CNetUDPServer::Connect()
{
    const int result = CNetObject::Connect();
    if (result >= 0) {
        m_state = NET_STATE_CONNECTED;
    } else {
        m_state = NET_STATE_TO_CONNECT;
        DisConnect();
    }
    FlushSend();
    PostReceive();
    return result;
}

// Failures are passed on to OnBindResult as well; only a success changes m_state here.
void CNetUDPServer::OnStartConnect(int result)
{
    if (result >= 0)
        m_state = NET_STATE_CONNECTED;
    OnBindResult(result);
}

void CNetUDPServer::OnBindResult(int result)
{
    XBASIC::SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), SERVER_MSG_LISTEN_RESULT, result));
}

int CNetUDPServer::Send(XBASIC::IReferable* object, const char* data, int length, int force, int sendId, int timeoutMs)
{
    return SendDataTo(object, data, length, &m_defaultDest, force, sendId, timeoutMs);
}

void CNetUDPServer::OnSendMsg(XMSG* msg)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The cast keeps the low 16 bits, so param3 must be a port from 0 to 65535.
    to.sin_port = sys::to_network16(static_cast<std::uint16_t>(msg->param3));
    if (sys::text_to_address(sys::family_ipv4, msg->GetStr(), &to.sin_addr) != 1) {
        // An address that does not parse names no peer: the send is refused, not sent elsewhere.
        OnSendResult(EE_SKT_SEND, msg->pObject, msg->param2);
        return;
    }
    // The time-out is the sends' default: the message's third value is the port.
    SendDataTo(msg->pObject, msg->pData, msg->param1, &to, 0, msg->param2, 0);
}

int CNetUDPServer::PostSend(SIOItem* item)
{
    return GetCompleteIO()->SendTo(m_token, item) == 0 ? 0 : EE_SKT_SEND;
}

int CNetUDPServer::PostRecv(SIOItem* item)
{
    return GetCompleteIO()->RecvFrom(m_token, item) == 0 ? 0 : EE_SKT_RECV;
}

}  // namespace ULVAR
