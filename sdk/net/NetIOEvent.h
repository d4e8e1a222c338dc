// The completion-port back-ends (net types 3 TCP and 4 UDP): the socket is attached to the
// completion port under the owner's handle, and every finished connect, send and receive comes
// back to the owner as a message (25, 30, 31) that the owner hands to this back-end. One receive
// item is armed again after every receive.
//
// Threads: the owner's message thread only (see CUlvarObject). Every item carries the generation
// of its time; results of an older generation never reach the owner as current (a send of a
// closed connection is still answered once: 0 when every byte went out, else -90000). Items of a
// back-end that was replaced while they were in flight come back to its successor, which frees
// them. The UDP socket belongs to the name-resolving connect thread from StartConnect until its
// message 25 comes back, and is attached only then.
#pragma once

#include "net/UlvarObject.h"

#include "platform/sys/completion_port.h"

class CNetIOEvent : public CUlvarObject {
public:
    explicit CNetIOEvent(int recvSize);
    ~CNetIOEvent() override;

    int OnConnect(XMSG* msg) override;
    int Close() override;
    int CloseOnError(int error) override;
    int OnSendDone(XMSG* msg) override;
    void OnTimer(std::uint64_t nowMs) override;
    int OnDropMsg(XMSG* msg) override;
    void FreeItem(ULVAR::SIOItem* item) override;
    int StartRecv() override;
    void SetRecvPaused(bool paused) override;
    virtual int CreateSocketOfType(int type);
    // Arms the receive item with the port: 0, or -1003.
    virtual int PostRecv(ULVAR::SIOItem* item) = 0;

protected:
    // The receive item prepared for the current generation, or null while it is armed for it.
    ULVAR::SIOItem* TakeRecvItem();
    // Message 31 of either protocol.
    int HandleRecv(XMSG* msg);
    // A new send item with the op code and the current generation.
    ULVAR::SIOItem* MakeSendItem(int opCode);
    // Attaches the socket to the port unless it already is: 0, or -1.
    int Attach();
    // Hands received bytes to the owner the protocol's way.
    virtual void Deliver(const char* data, int length, const sockaddr_in* from) = 0;
    // One non-blocking read of the socket into the item's buffer: the bytes, 0 or less when none.
    virtual long ReadDirect(ULVAR::SIOItem* item) = 0;

    sys::io_socket m_token;
    int m_connected = 0;
    bool m_threadHoldsSocket = false;

private:
    static ULVAR::SIOItem* NewRecvItem();
    // The first-offset counter of the range binding, shared by every completion-port back-end.
    static SPortCounter& PortCounter();
    // True (and the item freed) for an item of an earlier back-end that came back to this one.
    bool IsForeign(ULVAR::SIOItem* item);

    int m_recvArmed = 0;
    // Set by the owner: the receive is not armed again (it stays with this object, unarmed).
    bool m_recvPaused = false;
    // The connection the armed item went out for. Once armed the item is the port's: a port that
    // finds no owner for it frees it, so this object never reads it until it comes back.
    int m_recvArmedGeneration = 0;
    ULVAR::SIOItem* m_recvItem;
};

class CNetIOEventTCP : public CNetIOEvent {
public:
    explicit CNetIOEventTCP(int recvSize);

    int CreateSocket() override;
    int StartConnect() override;
    int OnRecv(XMSG* msg) override;
    ULVAR::SIOItem* NewSendItem() override;
    int Send(ULVAR::SIOItem* item) override;
    int GetNetType() override { return NET_TYPE_IOEVENT_TCP; }
    int PostRecv(ULVAR::SIOItem* item) override;

protected:
    void Deliver(const char* data, int length, const sockaddr_in* from) override;
    long ReadDirect(ULVAR::SIOItem* item) override;
};

class CNetIOEventUDP : public CNetIOEvent {
public:
    explicit CNetIOEventUDP(int recvSize);

    // The local port in param1 and the remote port in the reserved field.
    int SetParam(XMSG* msg) override;
    int CreateSocket() override;
    int StartConnect() override;
    int OnRecv(XMSG* msg) override;
    ULVAR::SIOItem* NewSendItem() override;
    int Send(ULVAR::SIOItem* item) override;
    int GetNetType() override { return NET_TYPE_IOEVENT_UDP; }
    int PostRecv(ULVAR::SIOItem* item) override;

protected:
    void Deliver(const char* data, int length, const sockaddr_in* from) override;
    long ReadDirect(ULVAR::SIOItem* item) override;
};
