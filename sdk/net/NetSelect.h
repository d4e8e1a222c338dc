// The select back-ends (net types 1 TCP and 2 UDP): a socket connected on a connect thread and then
// served by the select worker, which reports to the owner with messages 31, 36, 56 and 57. Every
// connection registers with a generation of its own; received bytes and errors of another one are
// dropped.
//
// Threads: the owner's message thread only (see CUlvarObject). From StartConnect until its
// message 25 comes back the socket belongs to the connect thread: a close meanwhile only forgets
// it, and the result, stale by its generation, brings it back to be closed.
#pragma once

#include "net/UlvarObject.h"

class CNetSelectBase : public CUlvarObject {
public:
    explicit CNetSelectBase(int socketType);
    ~CNetSelectBase() override;

    int CreateSocket() override;
    int OnConnect(XMSG* msg) override;
    int Close() override;
    int CloseOnError(int error) override;
    int Send(ULVAR::SIOItem* item) override;
    int OnRecv(XMSG* msg) override;
    bool IsCurrentEvent(const XMSG* msg) const override;
    virtual int CreateSocketOfType(int type);

protected:
    // Starts the connect thread of the back-end's protocol with the socket; it returns 1.
    int StartConnectWith(int udp);

private:
    // The first-offset counter of the range binding, shared by every select back-end.
    static SPortCounter& PortCounter();
    void Release(bool raiseGeneration);

    int m_socketType;
    XHandle m_entry = 0;
    bool m_threadHoldsSocket = false;
};

class CNetSelectTCP : public CNetSelectBase {
public:
    CNetSelectTCP();
    int StartConnect() override;
    int GetNetType() override { return NET_TYPE_SELECT_TCP; }
};

class CNetSelectUDP : public CNetSelectBase {
public:
    CNetSelectUDP();
    // The local port in param1 and the remote port in the reserved field.
    int SetParam(XMSG* msg) override;
    int StartConnect() override;
    int OnRecv(XMSG* msg) override;
    int GetNetType() override { return NET_TYPE_SELECT_UDP; }
};
