// The session log file and the named log sources that write to it.
#pragma once

#include <string>

// Writes a record with the source first + "/" + second through the process-wide session-log
// slot, which this tool leaves empty: the call has no effect.
void blackbox_log(const std::string& first, const std::string& second, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
