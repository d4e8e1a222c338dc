// Fatal-signal reports: handlers for the signals that end a process on a fault (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) call one function, then hand the signal on to whatever handled it
// before. Everything a handler may call here is async-signal-safe.
#pragma once

#include <cstddef>

namespace sys {

struct crash_info {
    int signal;
    // The faulting address the kernel reports (si_addr), null when there is none.
    const void* address;
};

// Runs on the faulting thread inside the signal handler: async-signal-safe work only.
using crash_callback = void (*)(const crash_info& info);

// Installs the handlers, keeping the actions they replace; a second call only changes the
// callback. False when a handler could not be installed (nothing is installed then). Not to be
// called concurrently with remove_crash_handler.
bool install_crash_handler(crash_callback callback);
// Puts the replaced actions back; nothing when none are installed.
void remove_crash_handler();
bool crash_handler_installed();

// Whether a tracer (a debugger) is attached: the TracerPid of /proc/self/status is not 0.
bool debugger_attached();
// The TracerPid in a text in the format of /proc/<pid>/status; 0 when it is missing.
long tracer_pid_in_status(const char* text, std::size_t length);

// A local date and time, full year and month 1 to 12.
struct civil_time {
    int year, month, day, hour, minute, second;
};
// The wall clock in local time, with the UTC offset read when the handler was installed (or at
// the first call), so that a signal handler never takes the time-zone lock.
civil_time crash_local_time();

// Creates path anew and writes the report: the signal number and name, the address and the
// backtrace of the calling thread, one frame a line. True when it was written whole; otherwise
// (also when it would pass the process's file-size limit) the file is removed.
bool write_crash_report(const char* path, const crash_info& info);

}  // namespace sys
