// Crash reports: when switched on, a fault that ends the process first writes a report file
// (signal, address, backtrace) named "Dump_" + "_YYYYMMDD-HHMMSS.dmp" in the current folder. Off by
// default, because a library that replaces its host's signal handlers surprises the program that
// loads it.
#pragma once

#include "platform/sys/crash_signals.h"

// 1 installs the handler at once (and XB_Init installs it while the switch is on); 0 puts the
// host's handlers back. Returns 0, or -1 when the handler could not be installed. Any thread, not
// concurrently with itself.
int XB_SetCrashReport(int enable);
int XB_GetCrashReport();

namespace XBASIC {

// Installs the handler when the switch is on (library start).
void InstallCrashReportIfEnabled();
// The handler's work, on the faulting thread: 0 under a debugger (which should see the fault
// itself) or when no report could be written, 1 when it was written. The signal then goes on to
// the handler that was there before.
int OnUnhandledException(const sys::crash_info* info);
// Writes the report (info may be null: a report of the calling thread without a signal); 1 when
// the file was written whole, -1 otherwise (no file is left then, also where the report would pass
// the process's file-size limit). Async-signal-safe.
int WriteMiniDump(const sys::crash_info* info);

}  // namespace XBASIC
