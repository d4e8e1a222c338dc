/*
 * Wraps one TCP socket in connect, send and receive calls that take time-outs. Connect stores the
 * socket in m_socket, Send and Recv refuse to run without one, and Close or the destructor gives
 * it up.
 */
#include "net/SynNetObject.h"

#include "net/SKTConnect.h"

namespace {

constexpr int kFailed = -1;
constexpr int kBadArgs = -99999;

}  // namespace

CSynTCPObject::~CSynTCPObject()
{
    Close();
}

int CSynTCPObject::Connect(const char* host, int port, int timeoutMs)
{
    if (host == nullptr || host[0] == '\0' || port <= 0)
        return kBadArgs;
    // A second connect must not leak the socket of the first.
    Close();
    // The socket is kept non-blocking, and the negative results of SKT_ConnectHost, time-out
    // included, all become kFailed below.
    const XSOCKET s = SKT_ConnectHost(host, port, timeoutMs > 0 ? timeoutMs : kDefaultConnectMs, 1, XINVALID_SOCKET);
    if (s < 0) {
        m_socket = XINVALID_SOCKET;
        return kFailed;
    }
    m_socket = s;
    return 0;
}

void CSynTCPObject::Close()
{
    // 0 is the state after construction: no socket was ever made, and descriptor 0 is not ours.
    if (m_socket > 0)
        SKT_CloseSocket(m_socket);
    // Resetting the member makes a repeated Close harmless and lets Send and Recv fail early.
    m_socket = XINVALID_SOCKET;
}

int CSynTCPObject::Send(const void* data, int length, int timeoutMs)
{
    if (data == nullptr || length <= 0)
        return kBadArgs;
    if (m_socket <= 0)
        return kFailed;
    // Any non-zero result is reduced to kFailed, so callers cannot tell a time-out from a broken
    // connection.
    return SKT_Send(m_socket, data, length, timeoutMs) == 0 ? 0 : kFailed;
}

int CSynTCPObject::Recv(void* buffer, int size, int timeoutMs)
{
    if (m_socket <= 0)
        return kFailed;
    return SKT_Recv(m_socket, buffer, size, timeoutMs);
}

int CSynHttpsNet::Connect(const char*, int, int)
{
    return kFailed;
}

void CSynHttpsNet::Close() { }

int CSynHttpsNet::Send(const void*, int, int)
{
    return kFailed;
}

int CSynHttpsNet::Recv(void*, int, int)
{
    return 0;
}
