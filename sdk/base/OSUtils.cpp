/*
 * Wraps the sys layer and the C library in small calls for clock and calendar time, little-endian
 * storage, running and finding processes, machine figures, path clean-up, and locked or appended
 * files. TimeToSXTime splits a count of seconds into local calendar fields and SXTime::ToTime
 * joins them again, both under one time zone lock. The launches that wait for their program go
 * through RunArgv, which maps every outcome to one set of return codes. The other shared state is
 * three process-wide atomics: the byte-order flag, the last error number and the permission for
 * machine control.
 */
#include "base/OSUtils.h"

#include "strings/StrArray.h"
#include "strings/StrUtils.h"

#include "platform/sys/clock.h"
#include "platform/sys/file_lock.h"
#include "platform/sys/files.h"
#include "platform/sys/proc.h"
#include "platform/sys/process.h"
#include "platform/sys/thread.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <string>
#include <vector>

namespace OS {

namespace {

// Starts as little-endian, so the ReadLE and WriteLE calls work on such a host even before
// InitByteOrder has run; a big-endian host needs that call first.
std::atomic<int> host_little_endian{1};
// One value for the whole process, not one per thread: a later SetLastErrorNo on another thread
// replaces it.
std::atomic<int> last_error_no{0};
// Off until SetMachineControlAllowed turns it on; Reboot, PowerOff and SetLocalClock return -1
// while it is 0.
std::atomic<int> machine_control_allowed{0};

constexpr std::uint64_t max_time = 0xFFFFFFFFull;

// A time above 0xFFFFFFFF seconds becomes 0, the epoch; 0xFFFFFFFF itself is still passed on.
time_t SecondsToUse(std::uint64_t t)
{
    return static_cast<time_t>(t > max_time ? 0 : t);
}

// Copies the bytes in host order, and through memcpy because p may have any alignment; the byte
// swap for a big-endian host is left to the caller.
template <typename T>
T ReadLE(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void WriteLE(T v, void* p)
{
    std::memcpy(p, &v, sizeof v);
}

std::string FileNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The processes whose program file name is name, without regard to case.
std::vector<pid_t> ProcessesNamed(const char* name)
{
    std::vector<pid_t> found;
    if (!name || !*name)
        return found;
    for (const pid_t pid : sys::list_processes()) {
        // The name comes from the image path when there is one; the process name stands in when
        // that path is empty.
        std::string file = FileNameOf(sys::process_image_path(pid));
        if (file.empty())
            file = sys::process_name(pid);
        if (strcasecmp(file.c_str(), name) == 0)
            found.push_back(pid);
    }
    return found;
}

// Returns 0 when the run finished, -1 when no pipe could be made, -3 on a time-out and -2 for any
// other outcome. A 0 does not tell how the program itself ended.
int RunArgv(const std::vector<std::string>& argv, std::uint32_t waitMs, SZString* output)
{
    std::string text;
    const sys::run_result result = sys::run_process(argv, text, waitMs);
    // Text is added to what output already holds, and this happens before the status is looked at,
    // so text gathered by a run that timed out is handed over too.
    if (output && !text.empty())
        output->append(text.data(), static_cast<int>(text.size()));
    switch (result.status) {
    case sys::run_result::finished:
        return 0;
    case sys::run_result::no_pipe:
        return -1;
    case sys::run_result::timed_out:
        return -3;
    default:
        return -2;
    }
}

}  // namespace

time_t SXTime::ToTime() const
{
    const time_t now = std::time(nullptr);
    struct tm parts { };
    LocalTime(&now, &parts);
    // struct tm counts years from 1900 and months from 0: March 2024 is stored as tm_year 124 and
    // tm_mon 2.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return MakeLocalTime(&parts);
}

namespace {

// mktime re-reads the time zone on every call and localtime_r reads it on its first: both under a
// lock of the C library's own that ThreadSanitizer cannot see, so ours orders them.
std::mutex& TimeZoneLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

// The lock is not re-entrant, so neither this nor LocalTime may be called with it held; ToTime
// takes it twice, one call after the other. mktime also brings the caller's fields into range.
time_t MakeLocalTime(struct tm* parts)
{
    std::lock_guard<std::mutex> hold(TimeZoneLock());
    return std::mktime(parts);
}

std::uint64_t GetCurrentTimeMs()
{
    // One read: seconds and milliseconds from two clocks could disagree by a second.
    return static_cast<std::uint64_t>(sys::wall_time_ms());
}

struct tm* LocalTime(const time_t* t, struct tm* out)
{
    if (t == nullptr || out == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(TimeZoneLock());
    return localtime_r(t, out);
}

struct tm* GmTime(const time_t* t, struct tm* out)
{
    // UTC does not depend on the local time zone, so TimeZoneLock is not taken here.
    return t && out ? gmtime_r(t, out) : nullptr;
}

int TimeToSXTime(std::uint64_t t, SXTime& out)
{
    const time_t seconds = SecondsToUse(t);
    struct tm parts { };
    LocalTime(&seconds, &parts);
    out = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
    return 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The format gets six ints, from year to second, and buf must have room for the whole text. A time
// out of range is shown as the epoch, unlike in FormatTimeMs, which falls back to the present.
char* FormatTime(std::uint64_t t, char* buf, const char* format)
{
    SXTime x{};
    TimeToSXTime(SecondsToUse(t), x);
    std::sprintf(buf, format, x.year, x.month, x.day, x.hour, x.minute, x.second);
    return buf;
}

char* FormatTimeMs(char* buf, std::uint64_t ms, const char* format)
{
    // Zero or an out-of-range time stands for now. The test is on whole seconds, since
    // TimeToSXTime would turn a larger value into the epoch.
    if (ms == 0 || ms / 1000 > max_time)
        ms = GetCurrentTimeMs();
    SXTime x{};
    TimeToSXTime(ms / 1000, x);
    // The milliseconds are the seventh int for the format: 1500 ms gives second 1 of the epoch's
    // minute and 500.
    std::sprintf(buf, format, x.year, x.month, x.day, x.hour, x.minute, x.second, static_cast<int>(ms % 1000));
    return buf;
}

std::int64_t StrToTime(const char* text, const char* format)
{
    SXTime x{};
    // All six fields must be read; a partial match counts as a failure and returns 0xFFFFFFFF, not
    // -1.
    if (!text || !format || std::sscanf(text, format, &x.year, &x.month, &x.day, &x.hour, &x.minute, &x.second) != 6)
        return static_cast<std::int64_t>(max_time);
    return static_cast<std::int64_t>(x.ToTime());
}
#pragma GCC diagnostic pop

std::int32_t ParseDate8(const char* text)
{
    if (!text || std::strlen(text) != 8)
        return -1;
    const auto digit = [text](int i) { return text[i] - '0'; };
    // "20240315" gives year 2024, month 3 and day 15, which becomes midnight local time on that
    // day.
    const int year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
    const int month = digit(4) * 10 + digit(5);
    const int day = digit(6) * 10 + digit(7);
    if (year < 1900 || year > 2038)
        return -2;
    if (month < 1 || month > 12)
        return -3;
    if (day < 0 || day > 31)
        return -4;
    return static_cast<std::int32_t>(SXTime{year, month, day, 0, 0, 0}.ToTime());
}

std::uint16_t Swap16(std::uint16_t v)
{
    return __builtin_bswap16(v);
}

std::uint32_t Swap32(std::uint32_t v)
{
    return __builtin_bswap32(v);
}

std::uint64_t Swap64(std::uint64_t v)
{
    return __builtin_bswap64(v);
}

std::uint16_t ReadLE16(const void* p)
{
    const auto v = ReadLE<std::uint16_t>(p);
    return host_little_endian ? v : Swap16(v);
}

std::uint32_t ReadLE32(const void* p)
{
    const auto v = ReadLE<std::uint32_t>(p);
    return host_little_endian ? v : Swap32(v);
}

std::uint64_t ReadLE64(const void* p)
{
    const auto v = ReadLE<std::uint64_t>(p);
    return host_little_endian ? v : Swap64(v);
}

void WriteLE16(std::uint16_t v, void* p)
{
    WriteLE(host_little_endian ? v : Swap16(v), p);
}

void WriteLE32(std::uint32_t v, void* p)
{
    WriteLE(host_little_endian ? v : Swap32(v), p);
}

void WriteLE64(std::uint64_t v, void* p)
{
    WriteLE(host_little_endian ? v : Swap64(v), p);
}

// Looks at the byte stored first for the 16-bit value 1: it is 1 on a little-endian host and 0 on
// a big-endian one.
void InitByteOrder()
{
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    host_little_endian = first == 1 ? 1 : 0;
}

int RunCmdGetOutput(const char* command, SZString& output, std::uint32_t waitMs)
{
    return RunArgv(sys::split_command(command ? command : ""), waitMs, &output);
}

int RunCmd(const char* command, std::uint32_t waitMs)
{
    return RunArgv(sys::split_command(command ? command : ""), waitMs, nullptr);
}

int ShellRun(const char* path, const char*, int)
{
    if (!path || !*path)
        return -1;
    const std::string full(path);
    const auto slash = full.rfind('/');
    // "/opt/a/tool" gives the folder "/opt/a/" and is started as it stands; a bare "tool" gives an
    // empty folder and is started as "./tool".
    const std::string folder = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    // Started by its path, so that a program in its own folder needs no PATH entry.
    const std::string program = slash == std::string::npos ? "./" + full : full;
    return sys::start_detached({program, "run"}, folder) ? 0 : -1;
}

void SetMachineControlAllowed(int allowed)
{
    machine_control_allowed = allowed ? 1 : 0;
}

int Reboot()
{
    return machine_control_allowed ? RunArgv({"shutdown", "-r", "now"}, 5000, nullptr) : -1;
}

int PowerOff()
{
    return machine_control_allowed ? RunArgv({"shutdown", "-P", "now"}, 5000, nullptr) : -1;
}

int SetLocalClock(const SXTime& t)
{
    if (!machine_control_allowed)
        return -1;
    // The fields are taken as local time, because ToTime converts them through mktime.
    return sys::set_wall_time_s(t.ToTime()) ? 0 : -1;
}

int KillProcessById(int pid)
{
    return sys::kill_process(pid) ? 1 : -1;
}

int KillProcessByName(const char* name)
{
    for (const pid_t pid : ProcessesNamed(name)) {
        // The calling process may bear the same name and must not end itself halfway through the
        // list.
        if (pid != sys::current_process_id())
            KillProcessById(pid);
    }
    return 0;
}

int FindProcessByName(const char* name)
{
    const auto pids = ProcessesNamed(name);
    return pids.empty() ? 0 : pids.front();
}

int FindProcessByPath(const char* path)
{
    if (!path || !*path)
        return 0;
    for (const pid_t pid : sys::list_processes()) {
        if (sys::process_image_path(pid) == path)
            return pid;
    }
    return 0;
}

// out needs room for 512 bytes. It is left empty both for -1, no such process, and for 0, when the
// path cannot be had or does not fit; otherwise the path's length is returned.
int GetProcessImagePath(int pid, char* out)
{
    if (!out)
        return 0;
    out[0] = '\0';
    if (!sys::process_exists(static_cast<pid_t>(pid)))
        return -1;
    const std::string path = sys::process_image_path(static_cast<pid_t>(pid));
    // 511 characters is the longest path that fits with its terminator.
    if (path.empty() || path.size() >= 512)
        return 0;
    StrCopy(out, path.c_str(), 512);
    return static_cast<int>(path.size());
}

int DevicePathToDosPath(const char* devicePath, char* out)
{
    if (!devicePath || !out)
        return 0;
    std::strcpy(out, devicePath);
    return 0;
}

int GetMemInfo(SMemInfo& out)
{
    const auto info = sys::read_memory_info();
    if (!info)
        return -1;
    out = {static_cast<int>(info->total),  static_cast<int>(info->used),       static_cast<int>(info->free),
           static_cast<int>(info->shared), static_cast<int>(info->buff_cache), static_cast<int>(info->available)};
    // The number of fields filled in.
    return 6;
}

int GetCpuCount()
{
    const int n = sys::cpu_count();
    // A count that cannot be had is taken as 2, so callers get a positive number.
    return n > 0 ? n : 2;
}

std::uint32_t GetThreadId()
{
    return sys::current_thread_id();
}

int WaitEnterKey(const char* text)
{
    std::printf("---------------press \"Enter\" key to %s-----------\n", text ? text : "");
    std::fflush(stdout);
    return std::getchar();
}

std::uint64_t GetDiskFreeMB(const char* folder)
{
    const auto space = sys::disk_space_of(folder);
    // Shifting by 20 divides by 1048576 and rounds down: 3000000 bytes give 2. A folder whose
    // space cannot be read also gives 0.
    return space ? space->free_bytes >> 20 : 0;
}

std::uint64_t GetDiskTotalMB(const char* folder)
{
    const auto space = sys::disk_space_of(folder);
    return space ? space->total_bytes >> 20 : 0;
}

int GetModulePath(SZString& out)
{
    std::string path = sys::executable_path();
    out = NormalizePath(path.data());
    return static_cast<int>(out.length());
}

// Works in place and resolves only "..", while a "." item stays: "C:\a\..\b" becomes "C:/b".
char* NormalizePath(char* path)
{
    if (!path || !*path)
        return path;
    for (char* p = path; *p; ++p)
        if (*p == '\\')
            *p = '/';
    StrArray items(path, "/");
    std::vector<const char*> kept;
    for (int i = 0; i < items.GetCount(); ++i) {
        const char* item = items.GetAt(i);
        if (std::strcmp(item, "..") == 0) {
            // A ".." never climbs above the root of an absolute path.
            if (!kept.empty() && !(kept.size() == 1 && path[0] == '/' && *kept[0] == '\0'))
                kept.pop_back();
            continue;
        }
        kept.push_back(item);
    }
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            joined += '/';
        joined += kept[i];
    }
    // When only the root is left, as for "/..", the join yields an empty text and the slash has to
    // be put back.
    if (joined.empty() && path[0] == '/')
        joined = "/";
    // The kept items with one slash between them are never longer than the original, so the result
    // and its terminator fit into the caller's buffer.
    std::memcpy(path, joined.c_str(), joined.size() + 1);
    return path;
}

int AppendFile(const char* path, const void* data, int count)
{
    // Null data or a count of 0 or less means nothing to write, but the file is still opened and
    // so made if missing.
    const std::size_t n = data && count > 0 ? static_cast<std::size_t>(count) : 0;
    // A write past the file-size limit would end the process: nothing is written then, and a file
    // that is missing is not made.
    const auto fits = [n](const std::optional<sys::file_status>& status) {
        return sys::room_under_size_limit(static_cast<std::uint64_t>(status ? status->size : 0), n) == n;
    };
    if (!path || !fits(sys::status_of(path)))
        return -1;
    FILE* file = std::fopen(path, "ab");
    if (!file)
        return -1;
    // Measured again on the open file, since it may have grown or been replaced after the check by
    // path.
    const bool written = fits(sys::status_of(file)) && (n == 0 || std::fwrite(data, 1, n, file) == n);
    // fclose comes first so that the file is closed even after a failed write. Its result counts
    // because buffered bytes may reach the file only then.
    return std::fclose(file) == 0 && written ? 0 : -1;
}

// A non-zero wait asks for the lock to be waited for. The handle returned is the one to give to
// UnlockFileHandle.
int OpenLockedFile(const char* name, int wait)
{
    return sys::open_locked_file(name, wait != 0);
}

int TryLockFileByName(const char* name)
{
    return OpenLockedFile(name, 0);
}

int LockFileByName(const char* name)
{
    return OpenLockedFile(name, 1);
}

void UnlockFileHandle(int handle)
{
    sys::close_locked_file(handle);
}

void SetLastErrorNo(int error)
{
    last_error_no = error;
}

int GetLastErrorNo()
{
    return last_error_no;
}

}  // namespace OS
