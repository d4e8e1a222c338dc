/*
 * Runs a client's socket calls over a transport library session: StartConnect queues the connect
 * task, OnConnect enters the resulting session in the server's table, Send queues items under it,
 * and closing takes it out again.
 */
#include "device/NatConnection.h"

#include "base/XMSG.h"
#include "net/SKTConnect.h"

namespace ULVR_LIB {

CNatConnection::CNatConnection(const char* name, CNatServer& server, CloseFn close, XTaskCallback connectTask)
    : CUlvarObject(4096), m_name(name), m_server(server), m_close(close), m_connectTask(connectTask)
{
}

CNatConnection::~CNatConnection()
{
    CloseSession();
}

int CNatConnection::StartConnect()
{
    XMSG* msg =
        XMSG::NewMsgFrom(m_ownerHandle, XMSG_CONNECT_RESULT, ConnectParam(), 0, 0, nullptr, m_remoteHost.c_str());
    const int queued = XB_AddTask(msg, m_connectTask, 1, m_connectTimeoutMs, 1);
    return queued < 0 ? queued : 0;
}

int CNatConnection::OnConnect(XMSG* msg)
{
    const int session = msg->param1;
    if (session < 0) {
        Close();
        return 0;
    }
    if (m_socket == XINVALID_SOCKET || m_socket == session) {
        m_socket = session;
        m_server.AddSession(session, m_ownerHandle);
        return 0;
    }
    // Another session is already in use and stays; the late one is closed here because this
    // connection will not keep it.
    if (session > 0)
        m_close(session);
    return EE_NET_STALE_RESULT;
}

int CNatConnection::Close()
{
    return CloseSession();
}

int CNatConnection::CloseSession()
{
    if (m_socket == XINVALID_SOCKET)
        return 0;
    // The table entry and the library session go while m_socket still names them. Resetting it
    // afterwards makes a second close, such as the destructor's, do nothing.
    m_server.RemoveSession(m_socket, m_ownerHandle);
    m_close(m_socket);
    m_socket = XINVALID_SOCKET;
    return 0;
}

int CNatConnection::CloseOnError(int)
{
    return CloseSession();
}

ULVAR::SIOItem* CNatConnection::NewSendItem()
{
    return new ULVAR::SIOItem();
}

void CNatConnection::FreeItem(ULVAR::SIOItem* item)
{
    item->ReleaseBuffer();
    delete item;
}

int CNatConnection::Send(ULVAR::SIOItem* item)
{
    item->owner = m_ownerHandle;
    item->socket = m_socket;
    return m_server.QueueSend(item);
}

}  // namespace ULVR_LIB
