// One XSIP connection: frames received bytes into XSIP messages, answers the peer's requests,
// matches responses to the requests it sent (pending requests by id-handle), turns messages of its
// own process into XSIP requests and batches log lines as "LogNotify".
// Sends a file over the connection behind a head message (SendFile).
// Threads: everything runs on the worker's message thread (its handler, the receive path and the
// timer); other threads only post messages (the static Post... and ...AndWait operations).
#pragma once

#include "net/UlvarClient.h"
#include "proto/PalvinPtl.h"
#include "proto/XSIPProtocol.h"
#include "strings/SZString.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

// Messages a worker takes from its own process.
enum : int {
    XMSG_XSIP_XMSG_REQUEST = 611,
    XMSG_XSIP_JSON_REQUEST = 612,
    XMSG_XSIP_SEND_PREPARED = 613,
    XMSG_XSIP_PREPARED_REQUEST = 615,
    XMSG_XSIP_LOG_LEVEL = 617,
    XMSG_XSIP_SEND_FILE = 618,
    XMSG_XSIP_SEND_FILE_PROGRESS = 619,
    XMSG_XSIP_LOG_LINE = 911,
    XMSG_XSIP_LOG_NOTIFY = 912,
};

// What a peer may ask of this process. Both are off unless the SDK's configuration switches them on:
// a peer that sets the machine's clock or reads the whole configuration acts on the machine, not
// on the SDK. Any thread.
struct SXSIPPeerRights {
    bool timeSync = false;
    bool backupConfig = false;
};
SXSIPPeerRights GetXSIPPeerRights();
void SetXSIPPeerRights(const SXSIPPeerRights& rights);

class CSendFileObject;
struct cJSON;

namespace XBASIC {
class CNetDataShare;
}

class CXSIPWorker : public CUlvarClient, public NSXPTL::IXSIPPtlParser {
public:
    enum WorkerState : int {
        WORKER_IDLE = 0,
        WORKER_RECONNECT = 1,
        WORKER_CLOSED = 2,
        WORKER_CONNECTED = 3,
        WORKER_REGISTERING = 4,
        WORKER_LOGGED_IN = 5,
    };
    // Attribute key of the worker state: 3 to 5 while connected, else 2.
    static constexpr int kAttrWorkerState = -56394;
    // Unit the framer buffers at most.
    static constexpr int kMaxUnit = 8000000;

    CXSIPWorker(XHandle user, const char* userName, const char* password);
    ~CXSIPWorker() override;

    int GetIntAttr(int key, int def) override;
    int OnMsg(XMSG* msg) override;
    // Every answer of a pending request (time-outs included) goes to OnReply.
    int ReplyMsgEx(XMSG* msg, int param1, int param2, int param3, const char* text, const void* data,
                   XData* buffer) override;
    int OnConnect(int result) override;
    int OnDisConnect(int error) override;
    int OnReady() override;
    int OnRecvData(const char* data, int length) override;
    int OnSendResult(int result, XBASIC::IReferable* object, int sendId) override;
    void OnTimer(std::uint64_t nowMs) override;

    int OnXSIPError(NSXPTL::CXSIPPtlParser* parser, int error, int value) override;
    int OnXSIPPacket(NSXPTL::CXSIPPtlParser* parser, NSXPTL::CXSIPProtocol* msg) override;
    int OnXSIPResponse(NSXPTL::CXSIPPtlParser* parser, NSXPTL::CXSIPProtocol* msg) override;

    // Queues a copy of the message's text until it is written; a message nobody referenced is freed
    // here.
    int SendPtl(NSXPTL::CXSIPProtocol* msg, int timeoutMs = 0);
    // Sends head with "Content-Length" set to the file's size, then the file in 4096-byte pieces,
    // one per completed send. While it runs, copies of reply go to replyHandle with id 619 and
    // param1 = the percent sent (each value once); at the end reply itself goes there with its own
    // id and param1 = 0 for a whole file, -99995 for a file that cannot be read or ended early,
    // -99991 past the deadline (timeoutMs, 60000 when <= 0), or the failed send's code. A transfer
    // that ends before every announced byte went out closes the connection: the peer would read
    // the next messages as file bytes. With destroyAfter the worker destroys itself at the end.
    // Without a head the reply gets -99999 at once. reply may be null (no reports).
    void SendFile(XHandle replyHandle, XMSG* reply, NSXPTL::CHttpPtl* head, const char* path, int destroyAfter,
                  int timeoutMs);
    virtual void SetState(int state);
    // Worker state 0 and the connection closed.
    void Stop();
    // Any thread.
    int GetWorkerState() const { return m_workerState.load(); }

    // Post a request for the worker to send; the message's id-handle, or the send error (the inner
    // message then goes back to the caller with param1 -1239510). Any thread.
    static int PostXmsgRequest(XHandle caller, XHandle worker, const char* name, int msgId, int param1, int param2,
                               int param3, const char* sParam, int lParam, int timeoutMs, int param4, int method);
    static int PostJsonRequest(XHandle caller, XHandle worker, const char* name, int msgId, const char* body,
                               int timeoutMs, int param4, int method, int optionObjectId);
    // Sends prepared (an XSIP request the caller built, with the message id of its choice in the
    // Call-ID) as it is, except that with a time-out > 0 its Call-ID's pending-reply number is set
    // here, before posting, to the number the worker keeps the request under. The peer's answer,
    // or -99991 at the time-out, then comes back to caller with id msgId and param4. The worker
    // takes its own reference to prepared; the caller may not change it after the call.
    static int PostPreparedRequest(XHandle caller, XHandle worker, int msgId, NSXPTL::CXSIPProtocol* prepared,
                                   int timeoutMs, int param4);
    // SendFile of path behind data, which must be the head (an NSXPTL::CHttpPtl); the caller gets
    // the progress (619) and the result (msgId) messages.
    static int PostSendFileRequest(XHandle caller, XHandle worker, int msgId, XBASIC::IReferable* data,
                                   const char* path, int destroyAfter, int timeoutMs, int param4);
    // The same through a wait object: each blocks until the answer (for a file, the result, not the
    // progress) or the time-out and returns the answer with one reference for the caller, or null.
    static XMSG* SendXmsgRequestAndWait(XHandle worker, const char* name, int msgId, int param1, int param2, int param3,
                                        const char* sParam, int lParam, int timeoutMs, int method);
    static XMSG* SendJsonRequestAndWait(XHandle worker, const char* name, int msgId, const char* body, int timeoutMs,
                                        int method, int optionObjectId);
    static XMSG* SendPreparedRequestAndWait(XHandle worker, int msgId, NSXPTL::CXSIPProtocol* prepared, int timeoutMs);
    static XMSG* SendFileAndWait(XHandle worker, int msgId, XBASIC::IReferable* data, const char* path,
                                 int destroyAfter, int timeoutMs);

    // 101 to 100000 ms unchanged, 100 or less 5000, more 100000.
    static int ClampTimeout(int timeoutMs);

protected:
    // The answer to a received request, or null for none; it is sent by the caller.
    virtual NSXPTL::CXSIPProtocol* Dispatch(int msgType, NSXPTL::CXSIPProtocol* request);
    virtual NSXPTL::CXSIPProtocol* OnOptions(NSXPTL::CXSIPProtocol* request);
    NSXPTL::CXSIPProtocol* OnSetParameter(NSXPTL::CXSIPProtocol* request);
    // The answer of a request this worker sent: the response, or null with result -99991 for a
    // time-out. Without a request nothing is delivered; a request of the worker itself goes nowhere.
    virtual void OnReply(XMSG* request, int result, NSXPTL::CXSIPProtocol* response);
    // Makes msg pending for timeoutMs (when > 0 and it has a sender) and sends it as an XSIP request
    // named name; the worker takes msg.
    int SendMsgAsXsip(XMSG* msg, const char* name, int timeoutMs, const char* method);
    NSXPTL::CXSIPProtocol* CreateXmsgRequest(int msgId, const char* name, const char* sParam, int nParam1, int nParam2,
                                             int nParam3, int lParam, int fourth, int pendingId, const char* method);
    // Sends the batched log lines as one "LogNotify" request.
    void FlushLogBatch();
    // Closes the connection and drops the functions this worker registered at the data centre.
    void CloseAndDetach();
    // A peer's row, written as this worker: the store refuses keys not writable by it (-1018).
    int UpdateShareData(XBASIC::CNetDataShare* store, int type, int id, const char* key, const char* value, int delay);

    PalvinPtl::CPalvinPtl m_session;
    int m_replyTimeoutMs = 8000;
    int m_objectId = 0;
    int m_sessionId = 0;
    std::uint64_t m_keepAliveMs = 45000;
    std::uint64_t m_lastKeepAlive;
    std::uint64_t m_lastRecv;
    std::uint64_t m_lastReconnect;
    std::uint64_t m_reconnectMs = 10000;
    // Written on the worker's thread; read through the attribute from any thread.
    std::atomic<int> m_workerState{WORKER_IDLE};
    OS::SZString m_userName;
    OS::SZString m_password;
    OS::SZString m_regInfo;

private:
    void OnXmsgRequest(XMSG* msg);
    void OnJsonRequest(XMSG* msg);
    void OnPreparedRequest(XMSG* msg);
    void OnLogLevel(XMSG* msg);
    void OnLogLine(XMSG* msg);
    void OnSendFileRequest(XMSG* msg);
    // The next step of a transfer after one of its sends completed with result.
    void ContinueTransfer(CSendFileObject* transfer, int result);
    void EndTransfer(CSendFileObject* transfer, int result);
    // A new connection starts a new session: the requests the worker sent itself on an earlier one
    // (login, registration) are withdrawn, so that their late time-outs cannot end the new session.
    // Requests of other callers stay and are answered or time out as usual.
    void WithdrawOwnRequests();
    // The shared store: pages of its changes (603) and its notices (614) to the peer, the peer's
    // rows and notices into it, and the peer's answers to both.
    void OnShareChanges(XMSG* msg);
    void OnShareEvents(XMSG* msg);
    void SendShareDataPage(cJSON* page, int start, int total);
    NSXPTL::CXSIPProtocol* OnNetShareData(NSXPTL::CXSIPProtocol* request);
    NSXPTL::CXSIPProtocol* OnNetShareNotify(NSXPTL::CXSIPProtocol* request);
    void OnShareResponse(NSXPTL::CXSIPProtocol* response);
    // Posts msg to handle when it is set; the send's result (-1239510 for a receiver that is gone).
    static int SendIfSet(int handle, XMSG* msg);

    NSXPTL::CXSIPPtlParser m_parser;
    std::string m_logBatch = "[";
    int m_logBatchCount = 0;
    // The application data centre when this worker was made; 0 without one.
    int m_dataCenter;
    // The store's events this worker sent to the peer and that were not acknowledged yet, and the
    // data centre whose store they came from.
    std::set<int> m_sentEvents;
    int m_sentEventsCentre = 0;
};
