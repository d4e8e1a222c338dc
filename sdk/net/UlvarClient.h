// The message object that owns one socket connection through a socket back-end (CUlvarObject):
// connection state with reconnection, a bounded send queue of I/O items with time-outs and flow
// control, and a periodic timer. Base of the device sessions, channels and workers; subclasses
// react to the connection events and parse what they receive.
//
// Threads: everything runs on the worker that runs the object's handler, one message at a time,
// so the client takes no lock. Other threads post messages (21 connect, 22 close, 26/27 send, 55
// close after the queue drains, 105 limits) instead of calling the members.
#pragma once

#include "base/MSGObject.h"
#include "net/IOItem.h"
#include "net/UlvarClientMsg.h"
#include "net/UlvarObject.h"
#include "net/UlvarOwner.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// Result codes of the client's sends.
enum : int {
    EE_NET_SEND_EXPIRED = -1008,
    EE_NET_SEND_EXPIRED_IDLE = -1009,
    EE_NET_SEND_REFUSED = -99982,
};

class CUlvarClient : public XBASIC::CMSGObject, public IUlvarOwner {
public:
    enum State : int { STATE_IDLE = 0, STATE_DISCONNECTED = 1, STATE_CONNECTING = 2, STATE_CONNECTED = 3 };
    enum Flow : int { FLOW_OVER_LIMIT = -1, FLOW_NORMAL = 0, FLOW_LOW = 1, FLOW_HIGH = 2 };

    CUlvarClient(int netType, int recvSize);
    ~CUlvarClient() override;

    int OnMsg(XMSG* msg) override;
    void OnDropMsg(XMSG* msg) override;
    void OnDestroy(int value) override;

    virtual int OnConnectDone(XMSG* msg);
    // The subclass's reaction to a finished connect: the socket, or a negative code.
    virtual int OnConnect(int result) = 0;
    virtual int OnDisConnect(int error) = 0;
    // Never called by the client: subclasses call it when their connection becomes usable.
    virtual int OnReady() = 0;
    XHandle OwnerHandle() const override { return GetHandle(); }
    int OnSendResult(int result, XBASIC::IReferable* object, int sendId) override;
    int OnRecvFrom(const char* data, int length, const sockaddr_in* from) override;
    int OnRecvData(const char* data, int length) override;
    virtual int Connect();
    virtual int ConnectTo(const char* host, int port, int timeoutMs, int rangeStart, int rangeEnd, int bindPort);
    // Closes the connection and fails every queued send with -90000.
    virtual int Close();
    // 0 when an item was made (its fate follows through OnSendResult), -1001 when refused. The
    // object keeps the bytes alive; a time-out of 0 or less means 10,000 ms; send id -1 asks for
    // reports of expiry, refusal and close only.
    virtual int Send(XBASIC::IReferable* object, const char* data, int length, int force, int sendId, int timeoutMs);
    virtual int SendCopy(const char* data, int length, int force, int sendId, int timeoutMs);
    virtual int SendTo(XBASIC::IReferable* object, const char* data, int length, const sockaddr_in* to, int force,
                       int sendId, int timeoutMs);
    virtual int SendToCopy(const char* data, int length, const sockaddr_in* to, int force, int sendId, int timeoutMs);
    // Frees the queued items with the send id (every item for -1) without reports; the count left.
    virtual int ClearSend(int sendId);
    virtual void OnTimer(std::uint64_t nowMs);
    virtual int SetReconnectTime(int ms);
    // Hands queued items to the back-end while connected; expires them otherwise.
    void FlushSend() override;
    virtual int SetTimer(int periodMs);
    virtual void KillTimer();

    // Creates the back-end of net types 1 to 4 (others leave the client without one).
    int SetNetType(int netType, int recvSize);
    void SetNetObject(std::unique_ptr<CUlvarObject> backend);
    int GetNetType();
    // Called by the back-ends when they create a socket.
    void SetSocket(XSOCKET socket) override;
    // Lowers the queued bytes by the item's length and lets the back-end free it.
    void FreeItem(ULVAR::SIOItem* item) override;
    // Destroys the object once the queue is empty, or after at most limitS seconds (10 for 60 or
    // more).
    int CloseAfterDrain(int limitS);
    // 0 when the limits changed, -1 when the values were refused.
    int SetSendBufLimits(int limit, int low, int high);
    // The error path of every lost or failed connection.
    void OnNetError(int code) override;

    // Guards the send queue against a peer that sends requests and never reads the answers: every
    // item then counts what it holds in memory (the item, and for a copy the copy) against the
    // limit instead of its bytes alone, and the connection is not read while the queue is above
    // its high mark, until it falls below its low mark, so that further requests wait in the
    // kernel. Completion-port back-ends only (net types 3 and 4): a select back-end frees its items
    // itself and reports bytes, so its items keep counting their bytes.
    void GuardSendQueue();
    bool IsRecvPaused() const { return m_recvPaused; }

    State GetState() const { return m_state; }
    int GetFlowState() const { return m_flowState; }
    int GetQueuedBytes() const { return m_queuedBytes; }
    int HasReceived() const { return m_hasReceived; }
    XSOCKET GetSocket() const { return m_socket; }
    XHandle GetServerHandle() const { return m_serverHandle; }
    CUlvarObject* GetNetObject() const { return m_backend.get(); }

protected:
    // Fails every queued send with -90000 and frees it, the connection left as it is; items the
    // back-end has in flight come back through their completions.
    void CancelQueued();

private:
    // The message handling proper, inside OnMsg's count of nested messages.
    int Dispatch(XMSG* msg);
    void Adopt(XMSG* msg);
    void DrainThenClose(XMSG* msg);
    void SendFlowState(XHandle to, int tag);
    // SendTo and SendToCopy: the item counts cost against the limit.
    int Enqueue(XBASIC::IReferable* object, const char* data, int length, const sockaddr_in* to, int force, int sendId,
                int timeoutMs, std::uint32_t cost);
    // What an item of length bytes counts against the limit (copied: its bytes are a copy of
    // their own).
    std::uint32_t ItemCost(int length, bool copied) const;
    // Queued-byte accounting with the recomputes at the marks.
    void RaiseQueued(int bytes);
    void LowerQueued(int bytes);
    // Pauses or resumes reading of a guarded queue by where the queued bytes are against the marks.
    void UpdateRecvPause();
    void RecomputeFlow();
    // Reports every item with the result whatever its send id (except where only tracked sends
    // are wanted) and frees it.
    void Report(ULVAR::SIOItem* item, int result, bool always);

    std::deque<ULVAR::SIOItem*> m_sendQueue;
    int m_queuedBytes = 0;
    int m_limit = 0;
    int m_lowMark = 0;
    int m_highMark = 0;
    int m_flowState = FLOW_NORMAL;
    bool m_guarded = false;
    bool m_recvPaused = false;
    int m_active = 0;
    int m_canSend = 0;
    int m_hasReceived = 0;
    int m_timerId = 0;
    XHandle m_serverHandle = 0;
    State m_state = STATE_IDLE;
    XSOCKET m_socket = XINVALID_SOCKET;
    sockaddr_in m_defaultDest{};
    std::uint64_t m_lastConnectMs = 0;
    int m_reconnectMs = 10000;
    int m_timerPeriodMs = 4000;
    std::unique_ptr<CUlvarObject> m_backend;
    // Back-ends replaced while one of them may still be on the stack (a handler that reconnects
    // from inside the back-end's own delivery): freed when the next message starts, or with the
    // object.
    std::vector<std::unique_ptr<CUlvarObject>> m_retired;
    int m_msgDepth = 0;
};
