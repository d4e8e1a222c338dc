// The socket back-end of a client that reaches its device through a transport library session
// (NAT traversal or P2P) instead of a TCP socket: the connect runs as a task on task driver 1 and
// comes back as message 25, sends go to the server's pump, the session is the socket number.
//
// Threads: driven by its owner on the owner's message thread only; the connect task runs on a
// task-driver thread and reaches the owner by message.
#pragma once

#include "base/TaskDriver.h"
#include "device/NatServer.h"
#include "net/UlvarObject.h"

#include <string>

namespace ULVR_LIB {

class CNatConnection : public CUlvarObject {
public:
    using CloseFn = void (*)(int session);

    CNatConnection(const char* name, CNatServer& server, CloseFn close, XTaskCallback connectTask);
    ~CNatConnection() override;

    int CreateSocket() override { return 0; }
    // Queues the connect task with the connect time-out; 0, or the task driver's refusal.
    int StartConnect() override;
    // A result below 0 closes; a session is adopted when the connection holds none or the same
    // one; another session is closed again (-99999).
    int OnConnect(XMSG* msg) override;
    int Close() override;
    int CloseOnError(int error) override;
    ULVAR::SIOItem* NewSendItem() override;
    void FreeItem(ULVAR::SIOItem* item) override;
    // Stamps owner and session on the item and queues it with the server; 10.
    int Send(ULVAR::SIOItem* item) override;
    const char* Name() const { return m_name.c_str(); }

protected:
    // Leaves the session (table and library); 0.
    int CloseSession();
    // param1 of the connect task's message.
    virtual int ConnectParam() const { return 0; }

private:
    std::string m_name;
    CNatServer& m_server;
    CloseFn m_close;
    XTaskCallback m_connectTask;
};

}  // namespace ULVR_LIB
