// Wrappers of the operating system and the C library for the SDK: time and date records, byte
// order, commands and processes (never through a shell), the machine, disks, paths, file locks
// and the last error number. Any thread may call; the command functions block their caller.
#pragma once

#include "strings/SZString.h"

#include <cstdint>
#include <ctime>

namespace OS {

// A local date and time: full year, month 1 to 12, day 1 to 31, hour, minute, second.
struct SXTime {
    int year, month, day, hour, minute, second;
    // Seconds since 1970 of this local time (daylight-saving flag taken from now).
    time_t ToTime() const;
};

// Milliseconds since 1970-01-01 UTC, from one read of the clock.
std::uint64_t GetCurrentTimeMs();
// Thread-safe conversions; null when the time cannot be converted.
struct tm* LocalTime(const time_t* t, struct tm* out);
struct tm* GmTime(const time_t* t, struct tm* out);
// mktime for every thread of the SDK. The C library reads the time zone in mktime and in the first
// localtime_r under a lock of its own that ThreadSanitizer cannot see, so MakeLocalTime and
// LocalTime are ordered by one lock of ours.
time_t MakeLocalTime(struct tm* parts);
// A time above 2^32 - 1 counts as 0. Returns 0.
int TimeToSXTime(std::uint64_t t, SXTime& out);
// format takes year, month, day, hour, minute, second (ints) of the local time. Returns buf.
char* FormatTime(std::uint64_t t, char* buf, const char* format);
// As FormatTime plus the milliseconds as a seventh int; ms 0 (or seconds above 2^32 - 1): now.
char* FormatTimeMs(char* buf, std::uint64_t ms, const char* format);
// Six ints read with format into a local time; 2^32 - 1 when fewer are read or text is null.
std::int64_t StrToTime(const char* text, const char* format);
// "YYYYMMDD" to its local midnight; -1 length, -2 year outside 1900..2038, -3 month, -4 day.
std::int32_t ParseDate8(const char* text);

std::uint16_t Swap16(std::uint16_t v);
std::uint32_t Swap32(std::uint32_t v);
std::uint64_t Swap64(std::uint64_t v);
// Unaligned little-endian reads and writes.
std::uint16_t ReadLE16(const void* p);
std::uint32_t ReadLE32(const void* p);
std::uint64_t ReadLE64(const void* p);
void WriteLE16(std::uint16_t v, void* p);
void WriteLE32(std::uint32_t v, void* p);
void WriteLE64(std::uint64_t v, void* p);
// Sets the host byte-order flag from the machine (library start calls it).
void InitByteOrder();

// Splits command into an argv (blanks; double quotes group) and runs it without a shell, appending
// its stdout and stderr to output. waitMs 0: no limit; a program still running after waitMs is
// killed. 0 when it ran to its end, -1 without a pipe, -2 when it cannot be started, -3 when it
// was killed at the time-out.
int RunCmdGetOutput(const char* command, SZString& output, std::uint32_t waitMs);
int RunCmd(const char* command, std::uint32_t waitMs);
// Starts the program with the argument "run" in its own folder, without waiting. 0 or -1.
int ShellRun(const char* path, const char* ignored, int show);

// Allows Reboot, PowerOff and SetLocalClock (off by default: they return -1).
void SetMachineControlAllowed(int allowed);
int Reboot();
int PowerOff();
int SetLocalClock(const SXTime& t);

// Non-zero when the process was ended, -1 when it may not be.
int KillProcessById(int pid);
// Ends every process whose program file name equals name (case-insensitive). 0.
int KillProcessByName(const char* name);
// The first such process, 0 when none.
int FindProcessByName(const char* name);
// The first process whose program file is path, 0 when none.
int FindProcessByPath(const char* path);
// out (512 bytes) gets the program file of pid; its length, 0 when it cannot be read, -1 when
// there is no such process.
int GetProcessImagePath(int pid, char* out);
// Linux has no device paths: out gets a copy of the path; 0.
int DevicePathToDosPath(const char* devicePath, char* out);

struct SMemInfo {
    int total, used, free, shared, buffCache, available;
};
// The six figures in MB; the number of values read, -1 when unavailable.
int GetMemInfo(SMemInfo& out);
int GetCpuCount();
std::uint32_t GetThreadId();
int WaitEnterKey(const char* text);

std::uint64_t GetDiskFreeMB(const char* folder);
std::uint64_t GetDiskTotalMB(const char* folder);
// The executable's full path, normalised; its length.
int GetModulePath(SZString& out);
// In place: backslashes become slashes, ".." removes the item before it (never the root).
char* NormalizePath(char* path);
// Appends count bytes (none for null data or count <= 0) to the file, which is made when missing: 0,
// or -1 when it cannot be opened or the bytes are not all written. Bytes that would pass the
// process's file-size limit are not written at all (the file stays as it was).
int AppendFile(const char* path, const void* data, int count);

// Whole-file locks: the handle, or -1 (at once when another holder has it and wait is 0).
int OpenLockedFile(const char* name, int wait);
int TryLockFileByName(const char* name);
int LockFileByName(const char* name);
void UnlockFileHandle(int handle);

void SetLastErrorNo(int error);
int GetLastErrorNo();

}  // namespace OS
