// A completion-port object bound to a local UDP port (all local addresses): it reports its bind
// result to its owner (message 43), receives datagrams from any sender and sends datagrams to the
// address each send names, through the bounded queue of CNetClient. A failed bind is tried again
// every 10 s. Subclasses read the datagrams (OnRecvFrom) and answer them.
//
// Threads: connect with message 21 or 23 {param1 = port, string = address text}; everything runs
// in the object's handler; other threads send with message 26/27.
#pragma once

#include "net/NetClient.h"

namespace ULVAR {

class CNetUDPServer : public CNetClient {
public:
    CNetUDPServer(XHandle user, const char* typeName);

    int Connect() override;
    int StartConnect() override;
    void OnStartConnect(int result) override;
    // Sends towards the default destination.
    int Send(XBASIC::IReferable* object, const char* data, int length, int force, int sendId, int timeoutMs) override;

protected:
    int CreateSocket();
    // Message 26/27 {attached object, data, param1 = length, param2 = send id, param3 = port,
    // string = IP text}.
    void OnSendMsg(XMSG* msg) override;
    int PostSend(SIOItem* item) override;
    int PostRecv(SIOItem* item) override;
    virtual void OnBindResult(int result);

    // All zero until a subclass sets it.
    sockaddr_in m_defaultDest{};
    int m_reuseAddress = 1;
};

}  // namespace ULVAR
