#include "base/XLog.h"

#include "base/HandleCalls.h"
#include "base/LogSink.h"
#include "base/MSGObject.h"
#include "base/XIndex.h"
#include "base/OSUtils.h"
#include "base/XMSG.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeinfo>

namespace XBASIC {

namespace {

constexpr int kLogBufferSize = 10256;
constexpr int kFormatLimit = 10240;
constexpr int kMaxTagLength = 62;

// Set from InitLogBuffer until XB_LogUnInit; XB_Log formats only while it is set.
std::atomic<bool> g_bufferReady{false};

std::atomic<int> g_consoleSwitch{1};
std::atomic<int> g_consoleFlag{0};
// Records are wanted for the file or the network (flags above bit 0) or for a user handle.
std::atomic<int> g_fileOrNetwork{0};
std::atomic<int> g_userHeld{0};
std::atomic<int> g_flags{0};
std::atomic<int> g_threshold{4};
std::atomic<std::int32_t> g_userHandle{0};
std::atomic<ILogSink*> g_sink{nullptr};
std::atomic<long> g_lineCounter{0};
std::once_flag g_firstConsoleOnce;
std::uint64_t g_firstConsoleTime = 0;

// Tags are interned and never freed, so a tag handed out stays valid while another is set.
std::mutex g_tagMutex;
std::atomic<const char*> g_tag{"SDK_LOG"};

bool RecordsWanted()
{
    return g_fileOrNetwork.load(std::memory_order_relaxed) != 0 || g_userHeld.load(std::memory_order_relaxed) != 0;
}

int SendToClient(XMSG* msg)
{
    return SendMsg(GetLogClientHandle(), msg);
}

// Writes text to out, with control characters other than tab, CR and LF (and DEL) written as \xHH,
// so that outside texts cannot drive the terminal.
void PutSafe(FILE* out, const char* text)
{
    const char* run = text;
    for (const char* p = text;; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const bool unsafe = (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F;
        if (!unsafe && c != '\0')
            continue;
        fwrite_unlocked(run, 1, static_cast<std::size_t>(p - run), out);
        if (c == '\0')
            return;
        std::fprintf(out, "\\x%02x", c);
        run = p + 1;
    }
}

// Every line takes the next number, also those of levels that are not printed; the number is taken
// under the stream's lock, so the numbers appear in order.
void PrintConsoleLine(int level, const char* elapsed, const char* time, const char* tag, const char* file, int line,
                      const char* type, const char* object, const char* key, const char* text)
{
    FILE* out = stdout;
    flockfile(out);
    const long number = g_lineCounter.fetch_add(1) + 1;
    if (level < 3 || level > 6) {
        funlockfile(out);
        return;
    }
    std::fprintf(out, "\r\n[%ld][%s][%s][", number, elapsed, time);
    PutSafe(out, tag);
    fputs_unlocked("-", out);
    PutSafe(out, file);
    std::fprintf(out, ":%d][", line);
    PutSafe(out, type);
    fputs_unlocked(":", out);
    PutSafe(out, object);
    fputs_unlocked(":", out);
    PutSafe(out, key);
    fputs_unlocked("]\r\n", out);
    PutSafe(out, text);
    fputs_unlocked("\r\n", out);
    funlockfile(out);
}

// The table entry is held during the intake's call, so the client cannot go away under it.
void PostRecord(const char* file, int line, int level, const char* tag, const char* type, const char* object,
                const char* key, const char* value, const char* time)
{
    const XHandle handle = GetLogClientHandle();
    CXIndex& table = GetObjectTable(handle.Table());
    auto* client = static_cast<CMSGObject*>(table.LockGet(handle));
    if (client == nullptr)
        return;
    // The cross-cast is the same for the same object address and class, so each thread looks the
    // intake up once per client instead of once per line.
    thread_local const CMSGObject* cachedClient = nullptr;
    thread_local const std::type_info* cachedType = nullptr;
    thread_local ILogRecordIntake* cachedIntake = nullptr;
    const std::type_info* clientType = &typeid(*client);
    if (client != cachedClient || clientType != cachedType) {
        cachedIntake = dynamic_cast<ILogRecordIntake*>(client);
        cachedClient = client;
        cachedType = clientType;
    }
    if (cachedIntake != nullptr)
        cachedIntake->AddRecord(file, line, level, tag, type, object, key, value, time);
    table.UnLock(handle);
}

const char* FileNameOf(const char* path)
{
    if (path == nullptr)
        return "";
    const char* backslash = std::strrchr(path, '\\');
    return backslash != nullptr ? backslash + 1 : path;
}

const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

}  // namespace

void SetLogSink(ILogSink* sink)
{
    g_sink.store(sink);
}

XHandle GetLogClientHandle()
{
    ILogSink* sink = g_sink.load();
    return sink != nullptr ? sink->GetHandle() : XHandle(0);
}

int InitLogBuffer()
{
    g_bufferReady.store(true);
    return 0;
}

int IsLogLevelFiltered(int level)
{
    const int threshold = g_threshold.load(std::memory_order_relaxed);
    return threshold != 0 && level < threshold ? 1 : 0;
}

int SetLogClientLevel(int flags, int level)
{
    if (flags >= 0)
        g_flags.store(flags);
    if (level >= 0)
        g_threshold.store(level);
    return SendToClient(XMSG::NewMsg(XMSG_LOG_LEVEL, g_flags.load(), g_threshold.load()));
}

int GetLogFlags()
{
    return g_flags.load();
}

const char* GetLogTag()
{
    return g_tag.load();
}

void SetLogUserHeld(int held)
{
    g_userHeld.store(held != 0 ? 1 : 0);
}

char* FormatLogTime(std::uint64_t ms, char* out)
{
    // The local time text changes once a second: each thread keeps the text of its last second and
    // only writes the milliseconds.
    constexpr int kSecondLength = 17;
    thread_local time_t cachedSecond = -1;
    thread_local char cachedText[32];
    const time_t seconds = static_cast<time_t>(ms / 1000);
    if (seconds != cachedSecond) {
        struct tm parts { };
        OS::LocalTime(&seconds, &parts);
        std::snprintf(cachedText, sizeof cachedText, "%02d-%02d-%02d %02d:%02d:%02d", (parts.tm_year + 1900) % 100,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        cachedSecond = seconds;
    }
    std::memcpy(out, cachedText, kSecondLength);
    const int milliseconds = static_cast<int>(ms % 1000);
    out[kSecondLength] = '-';
    out[kSecondLength + 1] = static_cast<char>('0' + milliseconds / 100);
    out[kSecondLength + 2] = static_cast<char>('0' + milliseconds / 10 % 10);
    out[kSecondLength + 3] = static_cast<char>('0' + milliseconds % 10);
    out[kSecondLength + 4] = '\0';
    return out;
}

}  // namespace XBASIC

using namespace XBASIC;

int XB_Log(const char* file, int line, int level, const char* tag, const char* type, const char* object,
           const char* key, const char* format, ...)
{
    const bool console = g_consoleSwitch.load(std::memory_order_relaxed) != 0 &&
        g_consoleFlag.load(std::memory_order_relaxed) != 0 && IsLogLevelFiltered(level) == 0;
    const bool record = RecordsWanted();
    if (!console && !record)
        return 0;

    if (!g_bufferReady.load(std::memory_order_relaxed))
        return -1;
    // Each thread formats into its own buffer: loggers on several threads never wait for each other.
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer.reset(new char[kLogBufferSize]);
    const char* fileName = FileNameOf(file);
    int length = 0;
    buffer[0] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        length = std::vsnprintf(buffer.get(), kFormatLimit, format, args);
        va_end(args);
    }
    if (length < 0)
        return -2;

    const std::uint64_t now = OS::GetCurrentTimeMs();
    char time[32];
    FormatLogTime(now, time);
    if (console) {
        std::call_once(g_firstConsoleOnce, [now] { g_firstConsoleTime = now; });
        const std::uint64_t since = now - g_firstConsoleTime;
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%d.%d", static_cast<std::int32_t>(since / 1000),
                      static_cast<std::int32_t>(since % 1000));
        PrintConsoleLine(level, elapsed, time, OrEmpty(tag), fileName, line, OrEmpty(type), OrEmpty(object),
                         OrEmpty(key), buffer.get());
    }
    if (!record)
        return length;
    PostRecord(fileName, line, level, tag, type, object, key, buffer.get(), time);
    return length;
}

int XB_LogInit(void* window, const char* file, const char* server, int port, const char* user, int flags, int level)
{
    XB_LogSetLevel(flags, level);
    ILogSink* sink = g_sink.load();
    if (sink != nullptr)
        sink->Start(window, file, server, port, user);
    return GetLogClientHandle();
}

int XB_LogSetLevel(int flags, int level)
{
    if (flags >= 0) {
        g_consoleFlag.store(flags & 1);
        g_fileOrNetwork.store((flags & ~1) != 0 ? 1 : 0);
        // A user handle turns records on only while its object lives: one destroyed since it was
        // set is forgotten, so that it never turns them on again.
        std::int32_t user = g_userHandle.load();
        if (user != 0 && IsObjExist(user) == 0)
            g_userHandle.compare_exchange_strong(user, 0);
        g_userHeld.store(g_userHandle.load() != 0 ? 1 : 0);
    }
    return SetLogClientLevel(flags, level);
}

void XB_LogSetTag(const char* text)
{
    const std::string tag = std::string(text != nullptr ? text : "").substr(0, kMaxTagLength);
    std::lock_guard<std::mutex> hold(g_tagMutex);
    static std::set<std::string> interned;
    g_tag.store(interned.insert(tag).first->c_str());
}

int XB_LogSetEnable(int flag)
{
    g_consoleSwitch.store(flag);
    return flag;
}

int XB_LogSetUser(XHandle handle, int value)
{
    g_userHandle.store(handle);
    return SendToClient(XMSG::NewMsgFrom(handle, XMSG_LOG_SET_USER, value));
}

int XB_LogSetUserName(const char* text)
{
    return SendToClient(XMSG::NewStrMsg(XMSG_LOG_USER_NAME, 0, text));
}

int XB_LogSetFile(const char* path)
{
    return SendToClient(XMSG::NewStrMsg(XMSG_LOG_FILE, 0, path));
}

int XB_LogSendFile(const char* path)
{
    return SendToClient(XMSG::NewStrMsg(XMSG_LOG_SEND_FILE, 0, path));
}

int XB_LogSaveCrash(void* pointer, const char* text)
{
    ILogSink* sink = g_sink.load();
    return sink != nullptr ? sink->SaveCrash(pointer, text) : -1;
}

void XB_LogUnInit()
{
    ILogSink* sink = g_sink.load();
    if (sink != nullptr)
        sink->Stop();
    g_bufferReady.store(false);
}

int XB_LogHexDump(const unsigned char* bytes, int count, int level, int capacity)
{
    if (bytes == nullptr || count <= 0 || capacity <= 0)
        return 0;
    std::string text;
    // Pieces are cut at the capacity; a byte is written while more than three characters remain.
    auto add = [&](const char* piece) {
        text.append(piece, std::min(std::strlen(piece), static_cast<std::size_t>(capacity) - text.size()));
    };
    auto room = [&] { return capacity - static_cast<int>(text.size()); };
    for (int i = 0; i < count && room() > 3; ++i) {
        if (i % 32 == 0)
            add("\r\n");
        char group[4];
        std::snprintf(group, sizeof group, "%02X ", bytes[i]);
        add(group);
    }
    if (room() > 3)
        add("\r\n");
    if (!text.empty())
        XB_Log("", 0, level, GetLogTag(), "", "", "", "%s", text.c_str());
    return static_cast<int>(text.size());
}
