/*
 * Writes a report file when a fatal signal arrives. The switch installs or removes the handler; a
 * fault then passes through OnFatalSignal and OnUnhandledException to WriteMiniDump. That path
 * formats the file name by hand in a stack buffer, since the heap and stdio are not usable in a
 * signal handler.
 */
#include "base/CrashReport.h"

#include <atomic>

namespace {

std::atomic<int> g_enabled{0};

void OnFatalSignal(const sys::crash_info& info)
{
    XBASIC::OnUnhandledException(&info);
}

// Writes value with at least width digits; no allocation, no locale: it runs in a signal handler.
char* PutNumber(char* p, char* end, int value, int width)
{
    // Digits are collected from the lowest up and then copied out backwards: 7 with width 2 is
    // stored as '7', '0' and written as "07".
    char digits[12];
    int n = 0;
    // Negative values are written as 0.
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 11);
    while (n < width && n < 11)
        digits[n++] = '0';
    while (n > 0 && p < end)
        *p++ = digits[--n];
    return p;
}

char* PutText(char* p, char* end, const char* text)
{
    while (*text != '\0' && p < end)
        *p++ = *text++;
    return p;
}

}  // namespace

int XB_SetCrashReport(int enable)
{
    g_enabled.store(enable != 0 ? 1 : 0);
    if (enable == 0) {
        sys::remove_crash_handler();
        return 0;
    }
    return sys::install_crash_handler(&OnFatalSignal) ? 0 : -1;
}

int XB_GetCrashReport()
{
    return g_enabled.load();
}

namespace XBASIC {

void InstallCrashReportIfEnabled()
{
    if (g_enabled.load() != 0)
        sys::install_crash_handler(&OnFatalSignal);
}

int OnUnhandledException(const sys::crash_info* info)
{
    if (sys::debugger_attached())
        return 0;
    return WriteMiniDump(info) == 1 ? 1 : 0;
}

int WriteMiniDump(const sys::crash_info* info)
{
    // "%s_%04d%02d%02d-%02d%02d%02d.dmp" with the prefix "Dump_", built by hand for the handler.
    const sys::civil_time t = sys::crash_local_time();
    char name[260];
    // Keeps one byte back for the NUL; the Put functions stop at end and cut the name short
    // instead of overrunning it.
    char* end = name + sizeof name - 1;
    char* p = PutText(name, end, "Dump_");
    // Prefix and separator both bring an underscore, as in "Dump__20240305-070809.dmp".
    p = PutText(p, end, "_");
    p = PutNumber(p, end, t.year, 4);
    p = PutNumber(p, end, t.month, 2);
    p = PutNumber(p, end, t.day, 2);
    p = PutText(p, end, "-");
    p = PutNumber(p, end, t.hour, 2);
    p = PutNumber(p, end, t.minute, 2);
    p = PutNumber(p, end, t.second, 2);
    p = PutText(p, end, ".dmp");
    *p = '\0';
    const sys::crash_info none{0, nullptr};
    return sys::write_crash_report(name, info != nullptr ? *info : none) ? 1 : -1;
}

}  // namespace XBASIC
