// The socket helpers every socket layer of the SDK uses: modes and options, a graceful close,
// sends and receives with a time-out, a listening socket with a polled accept, the kind of an
// address text, socket addresses from texts, and port-state probes over the kernel's TCP table.
// They keep no state: any thread may call them on its own sockets.
#pragma once

#include "strings/SZString.h"

#include "platform/sys/sockets.h"

// A socket; -1 means none.
using XSOCKET = int;
constexpr XSOCKET XINVALID_SOCKET = -1;

// Result codes of the socket layer.
enum : int {
    EE_SKT_CONNECT = -1000,
    EE_SKT_QUEUE_FULL = -1001,
    EE_SKT_SEND = -1002,
    EE_SKT_RECV = -1003,
    EE_SKT_NO_SOCKET = -1006,
    EE_SKT_NAME_UNRESOLVED = -1017,
    EE_SKT_LOOKUP_RUNNING = -10000,
    // A select send item went out completely (message 56).
    EE_SKT_SENT = -99981,
};

// Address families as the SDK numbers them in results and messages.
enum : int {
    SKT_AF_INET = 2,
    SKT_AF_INET6 = 23,
};
// The system's family for an SDK family (0 stays 0, others give -1), and back (others give 0).
int SKT_ToSysFamily(int family);
int SKT_FromSysFamily(int family);

// blocking 1: blocking mode, 0: non-blocking. 0 or -1.
int SKT_SetBlock(XSOCKET s, int blocking);
int SKT_SetBlocking(XSOCKET s);
int SKT_SetNonBlocking(XSOCKET s);
// -1 without a call for socket -1 or a negative size.
int SKT_SetSendBufSize(XSOCKET s, int bytes);
int SKT_SetRecvBufSize(XSOCKET s, int bytes);
int SKT_SetRecvTimeout(XSOCKET s, int ms);
int SKT_SetSendTimeout(XSOCKET s, int ms);
int SKT_GetLastError();
int SKT_Error(const char* text);

// Shuts both directions, reads what the peer had already sent (at most 1 MB), closes; s becomes -1.
int SKT_CloseSocket(XSOCKET& s);
// 0 when every byte went out; -99999 for no data or a length <= 0; -1 on failure, after which the
// socket is closed and s is -1. A negative time-out means 20 ms. A time-out of 0 makes one
// attempt without waiting and closes nothing when no byte could go out.
int SKT_Send(XSOCKET& s, const void* data, int length, int timeoutMs);
// The bytes received (> 0); 0 when nothing came in time (also for size 0 or no buffer); -1 when
// the peer closed or an error occurred, after which the socket is closed and s is -1.
int SKT_Recv(XSOCKET& s, void* buffer, int size, int timeoutMs);

// A non-blocking IPv4 socket listening on every address at port (backlog 32), or -1.
XSOCKET SKT_Listen(int port);
// An accepted connection (non-blocking, as its listening socket), or -1 when none is waiting.
// peer (at least 16 bytes, may be null) gets the peer's dotted IPv4 address.
XSOCKET SKT_Accept(XSOCKET listener, char* peer);

// 0 null, 1 dotted IPv4 address, 2 contains ':' (IPv6), 3 anything else (a host name).
int SKT_GetAddrType(const char* text);
// Fills out with the address of text (blanks, quotes, tabs, CR and LF removed) and port; a host
// name is resolved with a wait of waitMs. The SDK family written (2 or 23), or -99999 for an
// empty text, -1017 for a name that does not resolve, -1000 for a text that is no address.
int SKT_MakeSockAddr(const char* text, int port, sockaddr_storage* out, int waitMs);

// Port probes over the kernel's TCP table (no command is run).
// 0 when ip ("0.0.0.0" when null or empty) listens on port, else -1.
int SKT_GetTCPListenState(const char* ip, int port);
// 0 when a connection from or to ip:port is established, else -1.
int SKT_IsEstablished(const char* ip, int port);
// Connections in CLOSE_WAIT with port at either end; with every port.
int SKT_GetCloseWaitCount(int port);
int SKT_GetAllCloseWaitCount();
// The matching connections as netstat-style lines in out; 0, or -1 when the table is unreadable.
int SKT_GetCloseWaitList(int port, OS::SZString& out);
int SKT_GetEstablishedList(int port, OS::SZString& out);
