// Runs one HTTP request on a thread of its own: connects, sends the request built by the codec
// (with its multipart parts), receives and parses the answer, retries failed attempts and reports
// each stage as a message. The answer reaches the caller by the request's receive mode.
// Threads: Talk, TalkMsg and the factories from any thread; the exchange runs on the talker's own
// thread; messages 23 and 35 and the destruction on the object's worker. Reports are copies of the
// talker's state, posted, so no two threads ever share one report. A talker ends itself once its
// exchange is over; EndAll, the networking layer's stop, ends those still at work.
#pragma once

#include "base/MSGObject.h"
#include "proto/HttpPtl.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/XThread.h"

class CXHttpTalker : public XBASIC::CMSGObject {
public:
    enum : int {
        XMSG_HTTP_START = 23,
        XMSG_HTTP_CANCEL = 35,
        // The id of a result message the talker makes itself.
        XMSG_HTTP_RESULT = -11235896,
    };
    enum : int { STAGE_CONNECT = 0, STAGE_SENT = 1, STAGE_RECEIVING = 2, STAGE_FINISHED = 3 };
    enum : int {
        EE_HTTP_CONNECT = -1000,
        EE_HTTP_SEND = -1002,
        EE_HTTP_RECEIVE = -1003,  // receive error, time-out, cancellation or an answer beyond the cap
        EE_HTTP_STORE = -99997,
        EE_HTTP_PICTURE_CUT = -90001,  // a downloaded JPEG picture arrived incomplete
        EE_HTTP_RUNNING = -99991,
    };
    // The most bytes an answer kept in memory may declare or grow to (downloads to a file are not
    // capped). A setting: 64 MiB by default.
    static constexpr std::int64_t kDefaultMaxBody = 64 * 1024 * 1024;
    static void SetMaxBody(std::int64_t bytes);
    static std::int64_t GetMaxBody();

    // Mode 0 reports every stage, 1 only the last, 2 runs synchronously (waits up to timeoutMs for
    // the last report and copies it into result), others never report. Returns out.
    static XHandle Talk(XHandle& out, XHandle user, XMSG* result, NSXPTL::CHttpPtl* request, void* window, int attempts,
                        int timeoutMs, int mode);
    static int TalkMsg(XMSG* result, NSXPTL::CHttpPtl* request, int timeoutMs);
    // New requests (no reference taken) in receive mode 1; GET, or the codec's default POST.
    static NSXPTL::CHttpPtl* NewGetRequest(const char* host, int port, const char* path);
    static NSXPTL::CHttpPtl* NewRequest(const char* host, int port, const char* path);
    static void DestroyTalker(XHandle& handle);
    // Cancels the exchange of every talker whose thread runs, also one that a synchronous talk
    // gave up on (whose start may still wait in its queue), waits for the threads and destroys the
    // talkers; those that another thread destroys meanwhile are waited for too, and so are talkers
    // started during the call. An exchange sees the cancellation within 100 ms, or inside a connect
    // or the send of a piece at that operation's time-out. Any thread but a talker's own and the
    // workers.
    static void EndAll();

    int OnMsg(XMSG* msg) override;
    void OnDestroy(int value) override;
    ~CXHttpTalker() override;

private:
    CXHttpTalker(XHandle user, XMSG* result, NSXPTL::CHttpPtl* request, void* window, int attempts, int timeoutMs,
                 int reportMode);
    // Lists the talker among those at work, which the layer's stop ends, before its thread starts;
    // EnlistLocked with m_threadLock held.
    void Enlist();
    void EnlistLocked();
    void StartThread();
    void StopThread();
    static unsigned ThreadMain(void* arg);
    void RunAttempts();
    int TalkOnce();
    int SendParts(int& socket);
    void SetState(int param1, int param2, int param3);
    void Report();
    void FillFinal(int result);
    // The success banner on standard output: the download path, or the answer's status line.
    void PrintSuccess();

    NSXPTL::CHttpPtl* m_request;
    NSXPTL::CHttpPtl* m_response;
    // The caller's message (withdrawing its id stops the reports) and the state the reports copy.
    XMSG* m_callerMsg;
    XMSG* m_state;
    std::mutex m_stateLock;
    int m_attempts;
    int m_timeoutMs;
    int m_reportMode;
    void* m_window;
    XBASIC::XThread m_thread;
    // The number of its entry among the talkers at work, 0 while it is not listed; under
    // m_threadLock.
    std::uint64_t m_start = 0;
    std::mutex m_threadLock;
    std::atomic<int> m_running{0};
    std::atomic<int> m_cancel{0};
};
