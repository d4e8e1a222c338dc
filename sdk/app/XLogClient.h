// The log client, back end of XB_Log: writes every record as one JSON line ending "_XJEND\r\n" to
// the log file (trimmed to its newest lines above 20,000,000 bytes), to the window and to a
// listener, and, with the network flag, keeps an XSIP session with a log server ("LogClientRegister")
// that receives the records as "NetLog" messages. Keeps crash texts as crash files beside the log.
// Threads: the handler runs on the client's message thread; StartLogClient, StopLogClient,
// SaveCrashLog, RegisterLogClient and AddRecord (XB_Log's records, packed into batches that keep
// their place among the client's messages) may be called from any thread. The log file is written
// under one lock, which SaveCrash (a crash handler's thread) takes too, so the file has one writer.
#pragma once

#include "app/XSIPClientWorker.h"
#include "base/Lock.h"
#include "base/XLog.h"
#include "base/XLogBatch.h"
#include "base/XLogItem.h"
#include "base/XThread.h"
#include "strings/SZString.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace XBASIC {

class XLogClient : public CXSIPClientWorker, public ILogRecordIntake {
public:
    // Message ids besides those of XB_Log's front end.
    enum : int {
        XMSG_LOG_SEND_PTL = 907,
        XMSG_LOG_REGISTER = 608,
        XMSG_LOG_CLIENT_SET = 609,
        // To the user handle: param1 = worker state, param2 = network level.
        XMSG_LOG_STATE = 906,
    };
    // A file above this size is trimmed to its newest lines within kTrimKeep bytes.
    static constexpr long kMaxFileSize = 20000000;
    static constexpr long kTrimKeep = 10000000;
    // Items waiting for the session; the oldest is dropped beyond this.
    static constexpr std::size_t kMaxQueue = 100;
    // Crash files kept beside the log; the oldest go when a new one would exceed this.
    static constexpr int kKeepCrashFiles = 10;
    static constexpr int kRegisterTimeoutMs = 5000;
    // Records of one batch at most: bounds the memory one batch holds.
    static constexpr std::size_t kBatchRecords = 512;
    // A burst's records the handler waits for before it takes the open batch, and its longest wait.
    static constexpr std::size_t kBurstRecords = 448;
    static constexpr int kBurstWaitUs = 200;

    XLogClient();
    ~XLogClient() override;

    int OnMsg(XMSG* msg) override;
    // Any thread, under the queue lock: the record joins the batch whose message is the last one
    // in the queue, or a new batch with its own message; so it is written exactly where a message
    // of its own would have been handled. The queue warning counts every record as one message.
    void AddRecord(const char* file, int line, int priority, const char* tag, const char* type, const char* object,
                   const char* key, const char* value, const char* time) override;
    // Every other message ends the open batch: records logged after it go into a later one.
    int PushMsg(XMSG* msg, int head = 0) override;
    // The batches leave the queue with their messages: nothing is added to them any more.
    XMsgQueue& SwapMsgQueue() override;
    void OnDestroy(int value) override;
    // Both print their warning and drop every queued message.
    void OnMsgCountWarning(XMsgQueue& queue) override;
    void OnMsgSizeWarning(XMsgQueue& queue) override;
    void SetState(int state) override;

    // Caller's thread: appends the text to the log file and renames that file to the first free
    // crash file "<log file>.crash_<n>.txt", keeping the newest kKeepCrashFiles; -1 (crash files
    // cannot be uploaded).
    int SaveCrash(const char* text);

    int GetNetLevel() const { return m_netLevel; }
    std::size_t GetQueueSize() const { return m_queue.size(); }

protected:
    void OnReply(XMSG* request, int result, NSXPTL::CXSIPProtocol* response) override;
    NSXPTL::CXSIPProtocol* Dispatch(int msgType, NSXPTL::CXSIPProtocol* request) override;

private:
    // Where a line of the lines given to the file ends, and its record's priority.
    struct LineMark {
        std::size_t end;
        int priority;
    };

    void OnStart(XMSG* msg);
    void ApplyTarget();
    void OnListener(XMSG* msg);
    void SetFile(const char* path);
    // The line to the file, the window and the listener.
    void WriteLine(int priority, const std::string& line);
    // The line to the window and the listener.
    void ShowLine(int priority, const char* line);
    // Whether a record of this priority goes to the log server.
    bool ForServer(int priority) const;
    // Sends the record now or queues it for the session (the queue keeps its own reference).
    void ToServer(CXLogItem* item);
    void WriteBatch(const CXLogBatch& batch);
    // Room for room bytes after the first used bytes of m_batchLines, which are kept.
    char* BatchLineRoom(std::size_t used, std::size_t room);
    // Under the queue lock.
    bool OpenBatch();
    // Handler's thread, before it takes the queue: while XB_Log's callers keep adding to the open
    // batch, waits until it holds kBurstRecords records, kBurstWaitUs at most; a lone record waits
    // about 10 microseconds.
    void AwaitBurst() const;
    // Empties the list of queued batches and hands over its references; no batch is open after it.
    std::vector<CXLogBatch*> TakeBatches();
    // Releases the batches TakeBatches takes.
    void ForgetBatches();
    std::size_t QueuedCount(const XMsgQueue& queue) const;
    // Under m_fileLock: opens the log file when it is not open; whether it is.
    bool OpenFile();
    // Under m_fileLock, after a write or a flush failed: closes the file and cuts it back to its size
    // at the last flush.
    void DropUnflushed();
    // Under m_fileLock: count lines laid out one after the other from lines, each followed by the
    // end marker; marks[i].end is where line i ends, before its marker, counted from lines.
    void WriteToFile(const char* lines, const LineMark* marks, std::size_t count);
    void Trim();
    void CloseFile();
    // Closes a replaced log file on m_closer, or here when no thread can be had.
    void CloseLater(FILE* file);
    static unsigned CloseReplaced(void* file);
    // Message 906 to the user handle, when there is one.
    void ReportState();
    void SendNetLog(CXLogItem* item);
    void SendQueue();
    void ClearQueue();
    std::string CrashFileName(int number) const;
    // The oldest crash files go until at most keep remain.
    void PruneCrashFiles(int keep);

    // Handler-only state.
    std::string m_host;
    int m_port = 0;
    std::string m_userText;
    int m_netLevel = 0;
    void* m_window = nullptr;
    std::deque<CXLogItem*> m_queue;
    XHandle m_listener = 0;
    int m_listenerLevel = 0x7FFFFFFF;
    // The line of a record; a line and its end marker for the file.
    std::string m_line;
    std::string m_fileLine;
    // The lines of a batch, each followed by its end marker (by a NUL once the file has them).
    std::unique_ptr<char[]> m_batchLines;
    std::size_t m_batchLinesCapacity = 0;
    std::vector<LineMark> m_lineMarks;

    // Under the queue lock (m_objLock): the batches whose messages wait in the queue, each with a
    // reference; the last takes new records while m_batchOpen is set. XB_Log's callers write these
    // on every line: they have cache lines of their own, which the handler's per-line state does
    // not share (a shared line moves between the cores at every line).
    alignas(64) std::vector<CXLogBatch*> m_queuedBatches;
    bool m_batchOpen = false;
    std::size_t m_queuedRecords = 0;
    std::size_t m_queuedOthers = 0;
    // The records in the open batch (0 when none is open), also read by the handler without the
    // lock while it waits for a burst.
    std::atomic<std::size_t> m_openRecords{0};

    // The log file, also reached by SaveCrash from other threads.
    alignas(64) CLock m_fileLock;
    std::string m_filePath;
    FILE* m_file = nullptr;
    long m_fileSize = 0;
    // The size of the file at its last flush (or when it was opened): it ends with a whole line there.
    long m_flushedSize = 0;
    int m_unflushed = 0;
    // Under m_fileLock: the thread that closes the log file the last trim replaced.
    XThread m_closer;
};

// Creates the log client once and sends it message 900 {param1 = port, object = XString(server,
// file, user), user pointer = window}; the send result.
int StartLogClient(void* window, const char* file, const char* server, int port, const char* user);
// Destroys the log client; 0, or EE_OBJ_NOT_EXIST when there was none.
int StopLogClient();
// -1 (also without a log client).
int SaveCrashLog(void* pointer, const char* text);
// Makes the log client logging's sink (library start-up).
void RegisterLogClient();

}  // namespace XBASIC
