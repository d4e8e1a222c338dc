// Connects with a time-out: one resolved address, an address text, a host name (through the DNS
// cache, else resolved and connected on a short-lived thread that the caller waits for), and an
// asynchronous connect that reports by message 25. None keeps a socket afterwards. Any thread.
#pragma once

#include "base/Lock.h"
#include "base/Referable.h"
#include "strings/SZString.h"
#include "base/XEvent.h"
#include "base/XHandle.h"
#include "net/XTCP.h"

#include "platform/sys/sockets.h"

// The message that carries an asynchronous connect's result.
constexpr int XMSG_CONNECT_RESULT = 25;

using SKTAddrInfo = sys::resolved_address;

namespace XBASIC {

// A connect by host name, shared by its caller and the connect thread; whichever finishes last
// frees it, and a socket the thread connects after its caller gave up is closed by the thread.
class NetCnnParam : public CXObject {
public:
    enum : int { kRunning = -100, kFinished = 100, kUnresolved = -1 };

    OS::SZString host;
    int port = 0;
    XSOCKET socket = XINVALID_SOCKET;
    int timeoutMs = 8000;
    bool keepNonBlocking = true;
    int udp = 0;
    // Set by the thread before Finish; read by the caller after it.
    int family = 0;
    OS::SZString ip;

    // The thread's end: state kFinished with socket s (or -1) or kUnresolved. When the caller has
    // given up, s has no user and is closed here.
    void Finish(int state, XSOCKET s);
    // The caller's end after its deadline: true when the thread is still at work (it then owns
    // the socket, also one the caller passed in); false when it finished meanwhile.
    bool Abandon();
    // Waits up to ms for the thread; the state afterwards.
    int Wait(int ms);
    int State();

private:
    CLock m_lock;
    int m_state = kRunning;
    bool m_abandoned = false;
    CXEvent m_done;
};

}  // namespace XBASIC

// Connects one address within timeoutMs (below 1 ms: 2000; above 300,000: 8000). Without a
// socket (-1) one of the address's family is made (non-blocking, receive buffer 64,000 bytes).
// UDP sockets are returned unconnected. A refused connect fails at once. On success, with
// keepNonBlocking 0, the socket is made blocking. The socket, or -1 (the socket is then closed,
// also one the caller passed in).
XSOCKET SKT_Connect(const SKTAddrInfo& address, int timeoutMs, int keepNonBlocking, XSOCKET s, int udp);
// Resolves text (family: SDK family to ask for, 0 any; out: the family of the answer tried last)
// and connects its answers in turn; a socket passed in serves one attempt only.
XSOCKET SKT_ConnectAddr(int& family, const char* text, int port, int timeoutMs, int keepNonBlocking, XSOCKET s,
                        int udp);
// A socket, -1 when no connection was made, -99991 when the connect thread did not report in
// time (a socket passed in then belongs to that thread). ip and family (may be null) receive the
// address connected.
XSOCKET SKT_ConnectEx(const char* host, int port, int timeoutMs, int keepNonBlocking, XSOCKET s, int udp,
                      OS::SZString* ip, int* family);
XSOCKET SKT_ConnectHost(const char* host, int port, int timeoutMs, int keepNonBlocking, XSOCKET s);
// Connects on a thread of its own and posts message 25 to receiver: param1 the socket or the
// negative result, param2 0 (TCP) or the family (UDP), param3 and param4 as given, string the
// address. When receiver no longer exists the socket is closed (through the select worker when
// selectOwner is not 0). Returns 1.
int SKT_AsyncConnect(XHandle receiver, const char* host, int port, int param3, int param4, int timeoutMs,
                     int keepNonBlocking, XHandle selectOwner, XSOCKET s, int udp);
int SKT_AsyncConnectTCP(XHandle receiver, const char* host, int port, int param3, int param4, int timeoutMs,
                        int keepNonBlocking, XHandle selectOwner, XSOCKET s);
int SKT_AsyncConnectUDP(XHandle receiver, const char* host, int port, int param3, int param4, int timeoutMs,
                        int keepNonBlocking, XHandle selectOwner, XSOCKET s);
