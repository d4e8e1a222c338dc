// A TCP client on the completion port: connects to a host and port (or takes over a socket a
// server accepted, message 37), queues its sends and hands every received piece to OnRecvData.
//
// Threads: as CNetClient: everything runs in the object's own handler; other threads post messages.
#pragma once

#include "net/NetClient.h"

namespace ULVAR {

class CNetTCP : public CNetClient {
public:
    explicit CNetTCP(XHandle user, const char* typeName = "ULVAR::CNetTCP::CNetTCP");

    int StartConnect() override;

protected:
    // One received piece; data[length] is 0.
    virtual int OnRecvData(const char* data, int length) = 0;

    int OnRecvFrom(const char* data, int length, const sockaddr_in& from) override;
    // Message 26: {param1 = length, param2 = force, param3 = send id, data, attached object}.
    void OnSendMsg(XMSG* msg) override;
    int PostSend(SIOItem* item) override;
    int PostRecv(SIOItem* item) override;
};

}  // namespace ULVAR
