// The process's one completion port: sockets are attached under the handle of the message object
// that owns them, operations are submitted with an I/O item, and every finished operation comes
// back to the owner as a message (25 connect or accept, 30 send, 31 receive, 32 receive with
// sender) with the item as its data pointer; an owner that is gone gets nothing, its socket is
// closed and the item freed. Built on the completion service of platform/sys.
//
// Threads: any thread. A completion message is never posted inside the call that submitted the
// operation. Start and Stop: the networking library's start and stop.
#pragma once

#include "base/XHandle.h"
#include "net/IOItem.h"
#include "net/XTCP.h"

#include "platform/sys/completion_port.h"

namespace ULVAR {

// Messages of the completion port (sender -1, the item as data pointer).
enum : int {
    XMSG_IO_CONNECT = 25,
    XMSG_IO_SEND_DONE = 30,
    XMSG_IO_RECV = 31,
    XMSG_IO_RECV_FROM = 32,
};

class CCompleteIO {
public:
    // The process-wide instance, never destroyed (threads may reach it while the process exits).
    static CCompleteIO& Instance();

    // 0, also when it already runs; -1 when the service cannot start.
    int Start();
    // Delivers what has finished, ends the dispatcher, closes every socket still attached and
    // frees the items of operations still pending. Nothing when not started.
    void Stop();
    bool IsRunning() const;

    // Attaches the socket under the owner's handle: the token, invalid on failure.
    sys::io_socket Attach(XSOCKET socket, XHandle owner);
    bool IsCurrent(sys::io_socket token) const;
    // Submissions with the item: 0 taken (its message follows), -1 refused (the item stays the
    // caller's). Sends go from the item's first unsent byte to its end; receives fill its buffer.
    int Connect(sys::io_socket token, SIOItem* item, const sockaddr* address, socklen_t length);
    int Accept(sys::io_socket token, SIOItem* item);
    int Send(sys::io_socket token, SIOItem* item);
    int SendTo(sys::io_socket token, SIOItem* item);
    int Recv(sys::io_socket token, SIOItem* item);
    int RecvFrom(sys::io_socket token, SIOItem* item);
    // Closes through the service (pending operations fail back to the owner first); 0, or -1 when
    // the token is not current.
    int Close(sys::io_socket token);
    // What waits on the socket now, read without waiting; -1 when the token is not current (a
    // close of the port cannot come between). from may be null.
    long ReadNow(sys::io_socket token, char* buffer, std::size_t size, sockaddr* from = nullptr,
                 socklen_t* fromLength = nullptr);

private:
    CCompleteIO() = default;
    static bool Deliver(void* context, const sys::io_completion& done);
    static void Release(void* context, sys::io_overlapped* op);

    sys::completion_port m_port;
};

// 0, or -1 when the port cannot be started. A second start while it runs does nothing.
int StartCompleteIO(int* unused = nullptr);
void StopCompleteIO();
CCompleteIO* GetCompleteIO();
// 0 and the token, or -1.
int AttachToCompleteIO(CCompleteIO* io, XSOCKET socket, XHandle owner, sys::io_socket& token);
// Closes a socket whose owner may be gone: through the port when the token is current, else
// directly with a graceful close (a socket that was never attached). Both become -1 / invalid.
// A token that is set but no longer current leaves the socket alone: its number may already be
// someone else's.
void CloseDrainSocket(CCompleteIO* io, XSOCKET& socket, sys::io_socket& token);

}  // namespace ULVAR
