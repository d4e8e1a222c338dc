// A completion-port socket object with a bounded send queue and a receive path: sends are queued
// as I/O items (limit, force, time-outs, flow-state reports) and handed to the port while
// connected; every received piece goes to OnRecvFrom with its sender. It learns the result of a
// connect (message 25) or takes over a socket a server accepted (message 37). Base of the UDP
// server and of CNetTCP.
//
// Threads: everything runs in the object's own handler; other threads post messages (26/27 send,
// 39 queued bytes, 54 flow state, 55 close after the queue drains, 105 limits) instead of
// calling the members. The completion port only posts 25, 30, 31 and 32.
#pragma once

#include "base/Referable.h"
#include "net/NetObject.h"
#include "net/SendLimits.h"

#include <cstdint>
#include <deque>

namespace ULVAR {

// Messages of the client objects (besides those of CNetObject and the completion port).
enum : int {
    NET_MSG_SEND = 26,
    NET_MSG_SEND_TO = 27,
    NET_MSG_QUEUED_BYTES = 39,
    NET_MSG_FLOW_STATE = 53,
    NET_MSG_GET_FLOW_STATE = 54,
    NET_MSG_CLOSE_AFTER_DRAIN = 55,
    NET_MSG_SEND_LIMITS = 105,
};

// Results reported to OnSendResult and returned by the sends.
enum : int {
    EE_NET_QUEUE_REFUSED = -1001,
    EE_NET_ITEM_EXPIRED = -1008,
    EE_NET_ITEM_EXPIRED_IDLE = -1009,
    EE_NET_SENDBUF_FULL = -99982,
    EE_NET_CONNECT_ERROR = -100000,
};

class CNetClient : public CNetObject {
public:
    enum Flow : int {
        FLOW_OVER_LIMIT = SEND_FLOW_OVER_LIMIT,
        FLOW_NORMAL = SEND_FLOW_NORMAL,
        FLOW_LOW = SEND_FLOW_LOW,
        FLOW_HIGH = SEND_FLOW_HIGH
    };

    static constexpr int kDefaultLimit = 0x500000;
    static constexpr int kForceSlack = 0x100000;
    static constexpr int kDefaultSendTimeoutMs = 10000;
    static constexpr int kRecvBufferBytes = 4096;
    // Pieces read at once after a completion before the port is asked again: a peer that floods
    // cannot keep the handler from its other messages.
    static constexpr int kMaxDirectReads = 64;
    static constexpr int kDrainRepostMs = 500;

    // sendOpCode: IO_TCP_SEND or IO_UDP_SEND.
    CNetClient(XHandle user, const char* typeName, int sendOpCode);
    ~CNetClient() override;

    int OnMsg(XMSG* msg) override;
    void OnDropMsg(XMSG* msg) override;
    void OnDestroy(int value) override;
    // Fails every queued item with -1000 (whatever its send id), then closes.
    void DisConnect() override;
    // A start that failed at once ends the attempt through OnConnectResult.
    void OnStartConnect(int result) override;

    // 0 when an item was queued (its fate follows through OnSendResult), EE_NET_QUEUE_REFUSED
    // when the queue is full. object keeps data alive; a time-out of 0 or less means 10,000 ms.
    virtual int Send(XBASIC::IReferable* object, const char* data, int length, int force, int sendId, int timeoutMs);
    int SendCopy(const char* data, int length, int force, int sendId, int timeoutMs);
    int SendDataTo(XBASIC::IReferable* object, const char* data, int length, const sockaddr_in* to, int force,
                   int sendId, int timeoutMs);
    int SendToCopy(const char* data, int length, const sockaddr_in* to, int force, int sendId, int timeoutMs);
    // Connected: hands every queued item to the port. Otherwise: reports and frees expired items.
    void FlushSend();
    // Frees the queued items with the send id (every item for -1) without reports; the count left.
    int ClearSend(int sendId);
    // 0 when the limits changed, -1 when the values were refused.
    int SetSendBufLimits(int limit, int low, int high);

protected:
    // 0 connected, -1000 not.
    virtual int OnConnect(int result) = 0;
    virtual int OnDisConnect(int code) = 0;
    virtual int OnSendResult(int result, XBASIC::IReferable* object, int sendId);
    // One received piece (data[length] is 0) and its sender.
    virtual int OnRecvFrom(const char* data, int length, const sockaddr_in& from) = 0;
    virtual void OnConnectResult(int result);
    virtual void OnSendMsg(XMSG* msg) = 0;
    // Submissions to the port: 0 taken, or a negative code.
    virtual int PostSend(SIOItem* item) = 0;
    virtual int PostRecv(SIOItem* item) = 0;
    // The error path of a failed receive or send.
    void OnNetError(int code);
    // Arms the receive item when connected and none is pending.
    void PostReceive();

    int m_sendOpCode;
    sockaddr_in m_localAddress{};
    // The receive buffer's size, taken when the first receive is armed: a stream is read in pieces
    // of it; a datagram longer than it is cut to it by the system.
    int m_recvBufferBytes = kRecvBufferBytes;

private:
    // Message 25: the connect item came back.
    void OnConnectDone(XMSG* msg);
    // Message 37: takes over a socket a server accepted {sender = server, param1 = socket,
    // param2 = peer port, param3 = length of the first data, data, string = peer IP}.
    void Adopt(XMSG* msg);
    void OnRecvDone(XMSG* msg);
    void OnSendDone(XMSG* msg);
    void FreeItem(SIOItem* item);
    void RaiseQueued(int bytes);
    void LowerQueued(int bytes);
    void RecomputeFlow();
    void SendFlowState(XHandle to, int tag);
    void DrainThenClose(XMSG* msg);
    void FailQueue(int result);

    std::deque<SIOItem*> m_queue;
    int m_queuedBytes = 0;
    SSendLimits m_limits{0, 0, 0};
    int m_flowState = FLOW_NORMAL;
};

}  // namespace ULVAR
