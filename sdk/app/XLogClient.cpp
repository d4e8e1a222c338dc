#include "app/XLogClient.h"

#include "base/FileUtils.h"
#include "base/HandleCalls.h"
#include "base/LogSink.h"
#include "base/OSUtils.h"
#include "base/XLog.h"
#include "base/XMsgWindow.h"
#include "base/XString.h"
#include "platform/sys/files.h"

#include <stdio_ext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using NSXPTL::CXSIPProtocol;

namespace XBASIC {

namespace {

constexpr char kEndMarker[] = "_XJEND\r\n";
constexpr std::size_t kEndMarkerLength = sizeof kEndMarker - 1;
// A line of priority 5 or more, or the 18th line since the last flush, flushes the file.
constexpr int kFlushPriority = 5;
constexpr int kLinesPerFlush = 16;
constexpr int kLogFlagFile = 2;
constexpr int kLogFlagNetwork = 4;
constexpr int kNetLogMsgId = 604;
constexpr int kMaxCrashNumber = 100;
constexpr int kUploadedCrashNumbers = 10;

// The process-wide client: its handle for everyone, and one reference for SaveCrashLog.
std::mutex g_clientMutex;
XLogClient* g_client = nullptr;
std::atomic<std::int32_t> g_clientHandle{0};

void DropQueue(XMsgQueue& queue)
{
    for (XMSG* msg : queue)
        msg->Release();
    queue.clear();
}

class LogClientSink final : public ILogSink {
public:
    int Start(void* window, const char* file, const char* server, int port, const char* user) override
    {
        return StartLogClient(window, file, server, port, user);
    }
    void Stop() override { StopLogClient(); }
    XHandle GetHandle() override { return g_clientHandle.load(); }
    int SaveCrash(void* pointer, const char* text) override { return SaveCrashLog(pointer, text); }
};

// A hint to the core that this thread waits in a loop.
void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Enters the queue lock, trying for a moment before waiting: XB_Log's callers and the handler's
// queue swap each hold it for well under a microsecond, at a rate where a wait that sleeps (a
// system call on each side) would cost more than the work under the lock.
void EnterQueueLock(CAutoLock& hold, CLock& lock)
{
    constexpr int kTries = 100;
    for (int i = 0; i < kTries; ++i) {
        if (lock.TryLock() == 0) {
            hold.SetLock(&lock, 0);
            return;
        }
        CpuRelax();
    }
    hold.SetLock(&lock, 1);
}

const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

}  // namespace

XLogClient::XLogClient() : CXSIPClientWorker("XLogClient", 0, "", "")
{
    SetTypeName("XLogClient");
    m_countThreshold = 10000;
    m_timeThreshold = 0;
    m_sizeThreshold = 0x200000;
}

XLogClient::~XLogClient()
{
    {
        CAutoLock hold(&m_objLock);
        ForgetBatches();
    }
    ClearQueue();
    CAutoLock hold(&m_fileLock);
    CloseFile();
    m_closer.Join();
}

void XLogClient::OnDestroy(int value)
{
    ClearQueue();
    {
        CAutoLock hold(&m_fileLock);
        CloseFile();
    }
    CXSIPClientWorker::OnDestroy(value);
}

void XLogClient::OnMsgCountWarning(XMsgQueue& queue)
{
    std::printf("OnMsgCountWarning[%s_%s][Size:%d]\r\n", GetTypeName().c_str(), GetObjName().c_str(),
                static_cast<int>(QueuedCount(queue)));
    DropQueue(queue);
    ForgetBatches();
}

void XLogClient::OnMsgSizeWarning(XMsgQueue& queue)
{
    long bytes = 0;
    for (const XMSG* msg : queue)
        bytes += msg->size > 0 ? msg->size : 0;
    std::printf("OnMsgSizeWarning[%s_%s][Mem:%d]\r\n", GetTypeName().c_str(), GetObjName().c_str(),
                static_cast<int>(bytes));
    DropQueue(queue);
    ForgetBatches();
    CMSGObject::OnMsgSizeWarning(queue);
}

std::size_t XLogClient::QueuedCount(const XMsgQueue& queue) const
{
    // A batch's message stands for its records.
    return queue.size() - std::min(queue.size(), m_queuedBatches.size()) + m_queuedRecords;
}

std::vector<CXLogBatch*> XLogClient::TakeBatches()
{
    std::vector<CXLogBatch*> taken;
    taken.swap(m_queuedBatches);
    m_batchOpen = false;
    m_openRecords.store(0, std::memory_order_relaxed);
    m_queuedRecords = 0;
    m_queuedOthers = 0;
    return taken;
}

void XLogClient::ForgetBatches()
{
    for (CXLogBatch* batch : TakeBatches())
        batch->Release();
}

bool XLogClient::OpenBatch()
{
    CXLogBatch* batch = CXLogBatch::Create();
    batch->AddRef();
    m_queuedBatches.push_back(batch);
    // The queue lock is held (it is recursive): nothing is handled or pushed between the message
    // and the records that follow.
    CXSIPClientWorker::PushMsg(XMSG::NewObjMsg(XMSG_LOG_RECORD, 0, batch), 0);
    // A queue warning on this push dropped the queue, the new message with it.
    m_batchOpen = !m_queuedBatches.empty();
    return m_batchOpen;
}

void XLogClient::AddRecord(const char* file, int line, int priority, const char* tag, const char* type,
                           const char* object, const char* key, const char* value, const char* time)
{
    CAutoLock hold;
    EnterQueueLock(hold, m_objLock);
    // A batch whose message left the queue unhandled (a cancel) holds only the list's reference.
    if (!m_batchOpen || m_queuedBatches.back()->RefCount() < 2 || m_queuedBatches.back()->Count() >= kBatchRecords) {
        if (!OpenBatch())
            return;
    }
    CXLogBatch* const batch = m_queuedBatches.back();
    batch->Add(file, line, priority, tag, type, object, key, value, time);
    m_openRecords.store(batch->Count(), std::memory_order_relaxed);
    ++m_queuedRecords;
    const std::size_t queued = m_queuedRecords + m_queuedOthers;
    if (m_countThreshold > 0 && queued % static_cast<std::size_t>(m_countThreshold) == 0) {
        // The warning wants the queue being written: a second swap under the held lock turns the
        // first one back, so the handler's thread never sees the change.
        XMsgQueue& written = CXSIPClientWorker::SwapMsgQueue();
        CXSIPClientWorker::SwapMsgQueue();
        OnMsgCountWarning(written);
    }
}

int XLogClient::PushMsg(XMSG* msg, int head)
{
    CAutoLock hold(&m_objLock);
    m_batchOpen = false;
    m_openRecords.store(0, std::memory_order_relaxed);
    ++m_queuedOthers;
    return CXSIPClientWorker::PushMsg(msg, head);
}

void XLogClient::AwaitBurst() const
{
    // A burst of XB_Log calls on another thread would otherwise be taken a few records at a time,
    // each take costing a write to the file and, once the handler has gone to sleep, a wake-up on
    // the logging thread. The count is looked at once per kPoll only: it lies in the loggers' cache
    // line, and each look takes that line from them. The wait ends at the first look that finds no
    // new record (a lone line waits one kPoll) or a new batch begun (a full one waits).
    using Clock = std::chrono::steady_clock;
    constexpr auto kPoll = std::chrono::microseconds(10);
    std::size_t seen = m_openRecords.load(std::memory_order_relaxed);
    if (seen == 0)
        return;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::microseconds(kBurstWaitUs);
    Clock::time_point look = start + kPoll;
    while (seen < kBurstRecords) {
        Clock::time_point now;
        do {
            for (int i = 0; i < 16; ++i)
                CpuRelax();
            now = Clock::now();
        } while (now < look);
        const std::size_t count = m_openRecords.load(std::memory_order_relaxed);
        if (count <= seen || now >= end)
            return;
        seen = count;
        look = now + kPoll;
    }
}

XMsgQueue& XLogClient::SwapMsgQueue()
{
    AwaitBurst();
    // The batches are released after the lock is left, so that XB_Log's callers wait for the swap
    // alone.
    std::vector<CXLogBatch*> taken;
    XMsgQueue* written;
    {
        CAutoLock hold;
        EnterQueueLock(hold, m_objLock);
        taken = TakeBatches();
        written = &CXSIPClientWorker::SwapMsgQueue();
    }
    for (CXLogBatch* batch : taken)
        batch->Release();
    return *written;
}

int XLogClient::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case XMSG_LOG_START:
        OnStart(msg);
        return 0;
    case XMSG_LOG_RECORD:
        if (auto* batch = dynamic_cast<CXLogBatch*>(msg->pObject)) {
            WriteBatch(*batch);
        } else if (auto* item = dynamic_cast<CXLogItem*>(msg->pObject)) {
            // One line buffer for every record: its memory is reused line after line.
            m_line.clear();
            item->AppendJson(m_line, m_userText.c_str());
            WriteLine(item->priority, m_line);
            ToServer(item);
        }
        return 0;
    case XMSG_LOG_FUNCTION_TIMEOUT: {
        CXLogItem* item = new CXLogItem("FunctionTimeout", 0, 6, GetLogTag(), "Funtype", "", "FunTimeout", "");
        item->AddRef();
        item->value = msg->GetStr();
        WriteLine(item->priority, item->ToJson(m_userText.c_str()));
        ToServer(item);
        item->Release();
        return 0;
    }
    case XMSG_LOG_CRASH:
        std::printf("\nELOG_APP_CRASH : %s\n", msg->GetStr());
        if (m_window != nullptr)
            SendMsgToHwnd(GetHandle(), m_window, 1, 0, 0, 0, msg->GetStr(), nullptr, 0, 0);
        return 0;
    case XMSG_LOG_SEND_FILE:
        // Files have no upload protocol to the log server.
        ReplyMsg(msg, -1);
        return 0;
    case XMSG_LOG_LEVEL:
        ApplyTarget();
        return 0;
    case XMSG_LOG_SEND_PTL:
        if (auto* ptl = dynamic_cast<CXSIPProtocol*>(msg->pObject)) {
            WriteLine(msg->param1, OrEmpty(ptl->GetContent()));
            SendPtl(ptl);
        }
        return 0;
    case XMSG_LOG_SET_USER:
        OnListener(msg);
        return 0;
    case XMSG_LOG_USER_NAME:
        m_userText = msg->GetStr();
        return 0;
    case XMSG_LOG_FILE:
        SetFile(msg->GetStr());
        return 0;
    default:
        return CXSIPClientWorker::OnMsg(msg);
    }
}

void XLogClient::OnStart(XMSG* msg)
{
    m_window = msg->pUserData;
    m_port = msg->param1;
    if (const auto* texts = dynamic_cast<const XString*>(msg->pObject)) {
        m_host = OrEmpty(texts->Get(0));
        SetFile(texts->Get(1));
        m_userText = OrEmpty(texts->Get(2));
    }
    ApplyTarget();
}

void XLogClient::ApplyTarget()
{
    if ((GetLogFlags() & kLogFlagNetwork) == 0) {
        Stop();
        return;
    }
    CUlvarObject* backend = GetNetObject();
    if (backend == nullptr)
        return;
    const bool hasTarget = !m_host.empty() && m_port >= 1;
    if (m_workerState != WORKER_IDLE) {
        if (m_host == backend->GetRemoteHost() && m_port == backend->GetRemotePort())
            return;
        Stop();
    }
    if (!hasTarget)
        return;
    backend->SetRemoteHost(m_host.c_str());
    backend->SetRemotePort(m_port);
    ReconnectNow();
}

void XLogClient::OnListener(XMSG* msg)
{
    if (msg->sender != 0 && IsObjExist(msg->sender))
        m_listener = msg->sender;
    else if (m_listener != 0 && !IsObjExist(m_listener))
        m_listener = 0;
    m_listenerLevel = msg->param1 >= 0 ? msg->param1 : 0x7FFFFFFF;
    SetLogUserHeld(m_listener != 0);
}

void XLogClient::SetFile(const char* path)
{
    CAutoLock hold(&m_fileLock);
    CloseFile();
    m_filePath = OrEmpty(path);
    if (!m_filePath.empty())
        OS::MakeDirs(m_filePath.c_str());
}

void XLogClient::WriteBatch(const CXLogBatch& batch)
{
    // Every line is formatted first, each followed by its end marker, so that the file takes them
    // all under one hold of its lock and in few writes; the window, the listener and the server get
    // them after that, line by line, with a NUL put over each marker for those that take C texts.
    // The batch is read once more only when some of its records may go to the server.
    std::size_t used = 0;
    m_lineMarks.clear();
    batch.ForEach([&](const CXLogBatch::Record& record) {
        const std::size_t room = JsonLineRoom(m_userText, record.src, record.tag, record.type, record.object,
                                              record.key, record.value, record.time) +
            kEndMarkerLength;
        char* const start = BatchLineRoom(used, room);
        char* const end = WriteJsonLine(start, m_userText, record.src, record.priority, record.tag, record.type,
                                        record.object, record.key, record.value, record.time);
        std::memcpy(end, kEndMarker, kEndMarkerLength);
        used = static_cast<std::size_t>(end - m_batchLines.get());
        m_lineMarks.push_back(LineMark{used, record.priority});
        used += kEndMarkerLength;
    });
    char* const lines = m_batchLines.get();
    if ((GetLogFlags() & kLogFlagFile) != 0) {
        CAutoLock hold(&m_fileLock);
        WriteToFile(lines, m_lineMarks.data(), m_lineMarks.size());
    }
    for (const LineMark& mark : m_lineMarks)
        lines[mark.end] = '\0';
    std::size_t start = 0;
    std::size_t index = 0;
    if (!ForServer(std::numeric_limits<int>::max())) {
        for (const LineMark& mark : m_lineMarks) {
            ShowLine(mark.priority, lines + start);
            start = mark.end + kEndMarkerLength;
        }
        return;
    }
    batch.ForEach([&](const CXLogBatch::Record& record) {
        ShowLine(record.priority, lines + start);
        start = m_lineMarks[index++].end + kEndMarkerLength;
        if (!ForServer(record.priority))
            return;
        CXLogItem* item = CXLogItem::Create("", 0, record.priority, "", "", "", "", "");
        item->AddRef();
        item->src = record.src;
        item->tag = record.tag;
        item->type = record.type;
        item->object = record.object;
        item->key = record.key;
        item->value = record.value;
        item->time = record.time;
        ToServer(item);
        item->Release();
    });
}

char* XLogClient::BatchLineRoom(std::size_t used, std::size_t room)
{
    if (m_batchLinesCapacity - used < room) {
        // Grown without filling: the lines are written over it at once.
        const std::size_t capacity = std::max(used + room, std::max<std::size_t>(m_batchLinesCapacity * 2, 65536));
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (used != 0)
            std::memcpy(grown.get(), m_batchLines.get(), used);
        m_batchLines = std::move(grown);
        m_batchLinesCapacity = capacity;
    }
    return m_batchLines.get() + used;
}

void XLogClient::WriteLine(int priority, const std::string& line)
{
    // The file first: a window or listener that is shown a line finds it in the file already.
    if ((GetLogFlags() & kLogFlagFile) != 0) {
        m_fileLine.assign(line).append(kEndMarker, kEndMarkerLength);
        const LineMark mark{line.size(), priority};
        CAutoLock hold(&m_fileLock);
        WriteToFile(m_fileLine.data(), &mark, 1);
    }
    ShowLine(priority, line.c_str());
}

void XLogClient::ShowLine(int priority, const char* line)
{
    if (m_window != nullptr) {
        XMSG* toWindow = XMSG::NewStrMsg(1, priority, line);
        toWindow->AddRef();
        SendXMsgToHwnd(m_window, toWindow);
        toWindow->Release();
    }
    if (m_listener != 0 && priority >= m_listenerLevel) {
        if (SendMsg(m_listener, XMSG::NewStrMsg(XMSG_LOG_TO_USER, priority, line)) == EE_OBJ_NOT_EXIST) {
            m_listener = 0;
            SetLogUserHeld(0);
        }
    }
}

bool XLogClient::ForServer(int priority) const
{
    return (GetLogFlags() & kLogFlagNetwork) != 0 && priority >= m_netLevel && !m_userText.empty();
}

void XLogClient::ToServer(CXLogItem* item)
{
    if (!ForServer(item->priority))
        return;
    if (m_workerState == WORKER_LOGGED_IN) {
        if (m_queue.empty()) {
            SendNetLog(item);
            return;
        }
        item->AddRef();
        m_queue.push_back(item);
        SendQueue();
        return;
    }
    item->AddRef();
    m_queue.push_back(item);
    while (m_queue.size() > kMaxQueue) {
        m_queue.front()->Release();
        m_queue.pop_front();
    }
}

bool XLogClient::OpenFile()
{
    if (m_file != nullptr)
        return true;
    if (m_filePath.empty())
        return false;
    m_fileSize = 0;
    m_file = OS::FOpenNative(m_filePath.c_str(), "ab+");
    if (m_file == nullptr)
        return false;
    std::fseek(m_file, 0, SEEK_END);
    m_fileSize = std::ftell(m_file);
    if (m_fileSize < 0 || m_fileSize > kMaxFileSize) {
        std::fclose(m_file);
        m_fileSize = 0;
        m_file = OS::FOpenNative(m_filePath.c_str(), "wb+");
    }
    m_flushedSize = m_fileSize;
    return m_file != nullptr;
}

void XLogClient::DropUnflushed()
{
    // What the stream still holds is dropped and what the file took beyond the last flush is cut
    // off, so that the file ends with a whole line and the next line does not continue a cut one.
    __fpurge(m_file);
    const std::optional<sys::file_status> status = sys::status_of(m_file);
    if (status && status->size > m_flushedSize)
        sys::truncate_file(m_file, m_flushedSize);
    CloseFile();
}

void XLogClient::WriteToFile(const char* lines, const LineMark* marks, std::size_t count)
{
    // The lines go to the file in runs that end where the file passes its limit (it is trimmed
    // there) or with the last line. A run with a line of a high priority, or one that takes the lines
    // written since the last flush to 18, is flushed whole at its end: the file then holds every
    // line that is due, while a burst of lines costs a write per run instead of one per 18 lines.
    if (m_filePath.empty())
        return;
    std::size_t next = 0;
    const char* start = lines;
    while (next < count) {
        if (!OpenFile()) {
            // The line is lost; the next one tries again.
            start = lines + marks[next++].end + kEndMarkerLength;
            continue;
        }
        long size = m_fileSize;
        int unflushed = m_unflushed;
        bool flush = false;
        std::size_t end = next;
        const char* line = start;
        while (end < count && size <= kMaxFileSize) {
            const char* const after = lines + marks[end].end + kEndMarkerLength;
            size += static_cast<long>(after - line);
            if (unflushed > kLinesPerFlush || marks[end].priority >= kFlushPriority) {
                flush = true;
                unflushed = 0;
            } else {
                ++unflushed;
            }
            line = after;
            ++end;
        }
        const auto bytes = static_cast<std::size_t>(line - start);
        // The file is only touched under m_fileLock, so the stream's own lock is not needed. Under
        // a file-size limit only what fits is written: the rest fails as on a full disk, where a
        // write past the limit would end the process.
        const std::size_t fits = sys::room_under_size_limit(static_cast<std::uint64_t>(m_fileSize), bytes);
        const std::size_t written = fwrite_unlocked(start, 1, fits, m_file);
        if (written < bytes || (flush && std::fflush(m_file) != 0)) {
            // A full disk or a file past its size limit: the lines since the last flush are lost
            // (the stream keeps nothing of a write that failed), and the line after the one the
            // write stopped in opens the file again.
            DropUnflushed();
            if (written < bytes) {
                while (lines + marks[next].end + kEndMarkerLength <= start + written)
                    ++next;
                start = lines + marks[next++].end + kEndMarkerLength;
            } else {
                next = end;
                start = line;
            }
            continue;
        }
        m_fileSize = size;
        if (flush) {
            m_flushedSize = m_fileSize;
            m_unflushed = 0;
        } else {
            m_unflushed = unflushed;
        }
        next = end;
        start = line;
        if (m_fileSize > kMaxFileSize)
            Trim();
    }
}

void XLogClient::Trim()
{
    // Keeps the newest whole lines within the last kTrimKeep bytes: the kept part starts after the
    // first end marker in them, so no line is cut. The trimmed copy replaces the log by a rename,
    // so a crash or a full disk during the copy leaves the old log whole. Only the start of the
    // kept part is read here, in small pieces; the kernel copies the rest file to file.
    constexpr std::size_t kPiece = 65536;
    constexpr auto kKeep = static_cast<std::size_t>(kTrimKeep);
    std::fflush(m_file);
    const long keepFrom = m_fileSize - kTrimKeep;
    std::fseek(m_file, keepFrom, SEEK_SET);
    std::string piece;
    std::size_t start = std::string::npos;
    while (start == std::string::npos && piece.size() < kKeep) {
        const std::size_t before = piece.size();
        piece.resize(before + std::min(kPiece, kKeep - before));
        const std::size_t got = std::fread(&piece[before], 1, piece.size() - before, m_file);
        piece.resize(before + got);
        if (got == 0)
            break;
        const std::size_t found =
            piece.find(kEndMarker, before >= kEndMarkerLength ? before - (kEndMarkerLength - 1) : 0);
        if (found != std::string::npos)
            start = found + kEndMarkerLength;
    }
    if (start == std::string::npos) {
        // One line larger than the kept part: nothing whole to keep.
        CloseFile();
        std::remove(m_filePath.c_str());
        return;
    }
    const std::string temp = m_filePath + ".temp";
    FILE* out = OS::FOpenNative(temp.c_str(), "wb");
    if (out == nullptr) {
        CloseFile();
        return;
    }
    const bool complete = sys::copy_file_tail(m_file, keepFrom + static_cast<long>(start), out);
    if (std::fclose(out) != 0 || !complete) {
        CloseFile();
        std::remove(temp.c_str());
        return;
    }
    // The replaced log stays open over the rename, so that the rename only drops its name; its
    // last close, which frees its pages and blocks, is left to another thread.
    FILE* replaced = m_file;
    m_file = nullptr;
    std::rename(temp.c_str(), m_filePath.c_str());
    CloseLater(replaced);
}

unsigned XLogClient::CloseReplaced(void* file)
{
    std::fclose(static_cast<FILE*>(file));
    return 0;
}

void XLogClient::CloseLater(FILE* file)
{
    // The previous one has long ended: it started a whole trim earlier.
    m_closer.Join();
    if (m_closer.Start(&CloseReplaced, file) == 0)
        std::fclose(file);
}

void XLogClient::CloseFile()
{
    // The lines the stream still holds reach the file only under the file-size limit as it is now:
    // it may have been lowered since they were let through, and a write past it would end the
    // process. Past it they are lost as on a full disk, and the file ends with its last whole line.
    if (m_file != nullptr && !sys::flush_under_size_limit(m_file)) {
        DropUnflushed();
        return;
    }
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
}

void XLogClient::SendNetLog(CXLogItem* item)
{
    CXSIPProtocol* request = m_session.CreateRequest(GetHandle(), 0, kNetLogMsgId, 0, 0, "MESSAGE");
    CXSIPProtocol::SetJsonBody(request, m_objectId, m_sessionId, "NetLog", item->ToJson(m_userText.c_str()).c_str(),
                               NSXPTL::kXSIPNoRet, "");
    SendPtl(request);
}

void XLogClient::SendQueue()
{
    std::deque<CXLogItem*> items;
    items.swap(m_queue);
    for (CXLogItem* item : items) {
        SendNetLog(item);
        item->Release();
    }
}

void XLogClient::ClearQueue()
{
    for (CXLogItem* item : m_queue)
        item->Release();
    m_queue.clear();
}

void XLogClient::SetState(int state)
{
    CXSIPClientWorker::SetState(state);
    if (state == WORKER_LOGGED_IN)
        SendMsgAsXsip(XMSG::NewMsgFrom(GetHandle(), XMSG_LOG_REGISTER, 0, 0, 0, nullptr, m_userText.c_str()),
                      "LogClientRegister", kRegisterTimeoutMs, "MESSAGE");
    if (state == WORKER_LOGGED_IN || state <= WORKER_CLOSED)
        ReportState();
}

void XLogClient::ReportState()
{
    // The SDK's own client has no user handle: the report then goes nowhere.
    if (GetUserHandle() != 0)
        SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), XMSG_LOG_STATE, m_workerState.load(), m_netLevel));
}

void XLogClient::OnReply(XMSG* request, int result, CXSIPProtocol* response)
{
    const int msgId = response != nullptr ? response->Record().msgId : (request != nullptr ? request->id : 0);
    if (msgId != XMSG_LOG_REGISTER) {
        CXSIPClientWorker::OnReply(request, result, response);
        return;
    }
    if (request == nullptr)
        return;
    m_netLevel = result < 0 || response == nullptr ? 0 : response->GetNParam1(0);
    ReportState();
    if (m_netLevel > 0) {
        SendQueue();
        return;
    }
    ClearQueue();
    if (result < 0 && m_workerState == WORKER_LOGGED_IN) {
        // A refused or unanswered registration: the session is closed and, unlike a closed
        // connection left in the logged-in state, restarted by the timer.
        m_lastError = result;
        Close();
        SetState(WORKER_CLOSED);
    }
}

CXSIPProtocol* XLogClient::Dispatch(int msgType, CXSIPProtocol* request)
{
    if (msgType == XMSG_LOG_CLIENT_SET) {
        m_netLevel = request->GetNParam1(0);
        ReportState();
        return nullptr;
    }
    return CXSIPClientWorker::Dispatch(msgType, request);
}

std::string XLogClient::CrashFileName(int number) const
{
    return m_filePath + ".crash_" + std::to_string(number) + ".txt";
}

void XLogClient::PruneCrashFiles(int keep)
{
    struct Found {
        std::filesystem::file_time_type time;
        int number;
    };
    std::vector<Found> found;
    for (int n = 0; n < kMaxCrashNumber; ++n) {
        std::error_code error;
        const auto time = std::filesystem::last_write_time(CrashFileName(n), error);
        if (!error)
            found.push_back(Found{time, n});
    }
    if (static_cast<int>(found.size()) <= keep)
        return;
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.time != b.time ? a.time < b.time : a.number < b.number; });
    for (std::size_t i = 0; i + static_cast<std::size_t>(keep) < found.size(); ++i)
        std::remove(CrashFileName(found[i].number).c_str());
}

int XLogClient::SaveCrash(const char* text)
{
    {
        CAutoLock hold(&m_fileLock);
        if (!m_filePath.empty()) {
            // Room for the new file first, so that no crash file is ever overwritten.
            PruneCrashFiles(kKeepCrashFiles - 1);
            std::string crashPath;
            for (int n = 0; n < kMaxCrashNumber && crashPath.empty(); ++n) {
                if (OS::GetFileSize(CrashFileName(n).c_str()) <= 0)
                    crashPath = CrashFileName(n);
            }
            if (crashPath.empty())
                crashPath = CrashFileName(kMaxCrashNumber - 1);
            CloseFile();
            std::printf("New Crash Info[%s][%s]\n", m_filePath.c_str(), OrEmpty(text));
            const std::string crash = OrEmpty(text);
            OS::AppendFile(m_filePath.c_str(), crash.data(), static_cast<int>(crash.size()));
            std::rename(m_filePath.c_str(), crashPath.c_str());
            for (int n = 0; n < kUploadedCrashNumbers; ++n) {
                const std::string name = CrashFileName(n);
                if (OS::GetFileSize(name.c_str()) > 0)
                    std::printf("CRASH: SendFile failed[%s]\n", name.c_str());
            }
        }
    }
    SendMsg(GetHandle(), XMSG::NewStrMsg(XMSG_LOG_CRASH, 0, text));
    return -1;
}

int StartLogClient(void* window, const char* file, const char* server, int port, const char* user)
{
    XHandle handle;
    {
        std::lock_guard<std::mutex> hold(g_clientMutex);
        if (g_client == nullptr || !IsObjExist(g_client->GetHandle())) {
            if (g_client != nullptr)
                g_client->Release();
            g_client = new XLogClient();
            g_client->AddRef();
            g_clientHandle.store(g_client->GetHandle());
            SendMsg(g_client->GetHandle(), XMSG::NewStrMsg(XMSG_SET_OBJ_NAME, 0, "XBASIC::XLogClient::XLogClient"));
        }
        handle = g_client->GetHandle();
    }
    return SendMsg(handle,
                   XMSG::NewMsg(XMSG_LOG_START, port, 0, 0, nullptr, nullptr,
                                new XString(OrEmpty(server), OrEmpty(file), OrEmpty(user)), 0, window));
}

int StopLogClient()
{
    XLogClient* client;
    {
        std::lock_guard<std::mutex> hold(g_clientMutex);
        client = g_client;
        g_client = nullptr;
        g_clientHandle.store(0);
    }
    if (client == nullptr)
        return EE_OBJ_NOT_EXIST;
    DestroyObject(client->GetHandle());
    client->Release();
    return 0;
}

int SaveCrashLog(void*, const char* text)
{
    XLogClient* client;
    {
        std::lock_guard<std::mutex> hold(g_clientMutex);
        client = g_client;
        if (client != nullptr)
            client->AddRef();
    }
    if (client == nullptr)
        return -1;
    const int result = client->SaveCrash(text);
    client->Release();
    return result;
}

void RegisterLogClient()
{
    // Never destroyed: SDK threads may log while the process exits.
    static LogClientSink* sink = new LogClientSink;
    SetLogSink(sink);
}

}  // namespace XBASIC
