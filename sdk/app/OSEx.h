// Small operating-system extras of the application framework: zip archives made by the 7-Zip
// program (started with an argument vector, never through a shell), the local clock set from a
// text, a UTF-8 test and a range-overlap test. No state but the clock setter; any thread.
#pragma once

#include "base/OSUtils.h"

namespace OS {

// Results of the archive wrappers besides 0 (the program ended with exit code 0) and the program's
// own non-zero exit code: -1 no pipe, -2 the program cannot be started (no "7z" on the search
// path), -3 it still ran after 5000 ms and was killed, -99999 a null or empty argument.
// ZipFilesTo runs "7z a -tzip <archive> -- <sources>" and logs the command (level 3);
// ZipFiles runs "7z a <base>.zip -- <sources>" and prints it as "CMD[...]\r\n". The sources are
// one or more paths separated by blanks (double quotes group a path that holds blanks); "--"
// keeps a path that starts with "-" or "@" from being read as a switch or a list file.
int ZipFilesTo(const char* archive, const char* sources);
int ZipFiles(const char* baseName, const char* sources);

// Sets the local clock from "YYYY-MM-DD hh:mm:ss", read as local time with daylight saving as the
// flag says. -1 when the text does not give six numbers; 0 when the clock is within 4 s of it
// (nothing is set) or was set; -2 when it was not set: setting the machine's clock is off unless
// OS::SetMachineControlAllowed switched it on, and the setter may refuse.
int SetLocalTimeFromText(const char* text, int daylightSaving);

// What sets the clock once SetLocalTimeFromText decided to: OS::SetLocalClock (which refuses
// unless the machine's owner allowed it) unless another setter was installed in its place, as
// tests do (null restores it). A negative result means the clock was not set.
using LocalClockSetter = int (*)(const SXTime& time);
void SetLocalClockSetter(LocalClockSetter setter);

// 1 when the bytes hold at least one non-ASCII byte and every multi-byte sequence is well formed
// (lead bytes of 2 to 6 leading one bits, each followed by its continuation bytes); else 0.
int IsUTF8(const void* bytes, int length);

// 1 when the ranges a..b and c..d share a value, bounds included.
int IsRangeOverlap(long long a, long long b, long long c, long long d);

}  // namespace OS
