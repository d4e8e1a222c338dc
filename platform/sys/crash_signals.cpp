/*
 * On one of five fatal signals, a shared handler runs the registered callback and then passes the
 * signal to the action saved at installation. The callback can use the functions below for its
 * report: local time from a cached UTC offset, and a file written through a small writer over a
 * raw descriptor. Installation reads the offset and loads the unwinder beforehand, so that neither
 * is left to the handler. Callback and offset are atomics because a handler reads them on
 * whichever thread faults.
 */
#include "platform/sys/crash_signals.h"

#include "platform/sys/files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace sys {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

std::atomic<crash_callback> g_callback{nullptr};
std::atomic<bool> g_installed{false};
// Slot i holds the action replaced for kSignals[i]; the handler and the removal find it by the
// same index.
struct sigaction g_previous[kSignalCount];
std::atomic<long> g_utcOffset{0};
std::atomic<bool> g_offsetKnown{false};

void remember_utc_offset()
{
    const time_t now = time(nullptr);
    struct tm local { };
    if (localtime_r(&now, &local) != nullptr) {
        // Seconds east of UTC, so UTC+2 stores 7200. The flag follows the value: whoever sees it
        // set also sees the offset.
        g_utcOffset.store(local.tm_gmtoff);
        g_offsetKnown.store(true);
    }
}

int slot_of(int signal)
{
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == signal)
            return i;
    return -1;
}

void on_fatal_signal(int signal, siginfo_t* info, void* context)
{
    // The callback's system calls may change errno; the earlier handler should find the value the
    // interrupted code left.
    const int saved = errno;
    if (crash_callback callback = g_callback.load())
        callback(crash_info{signal, info != nullptr ? info->si_addr : nullptr});
    const int slot = slot_of(signal);
    if (slot < 0)
        return;
    // The process is ending: the handler that came before takes the signal from here.
    const struct sigaction& previous = g_previous[slot];
    // Restored before the signal is passed on, so that a repeat of it goes to the earlier action
    // and not back here.
    sigaction(signal, &previous, nullptr);
    errno = saved;
    // SA_SIGINFO tells which form of handler was registered: three arguments with it, one without.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    // SIG_DFL and SIG_IGN are markers, not functions to call; they are left to the raise below.
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
        return;
    }
    // Pending until this handler returns, then delivered with the restored action; a hardware
    // fault would also repeat on return.
    raise(signal);
}

// Small writers that allocate nothing and take no lock. Never past the process's file-size limit
// (a write there would end the process with SIGXFSZ, not with the fault being reported): a piece
// that does not fit fails the report.
struct report_writer {
    int fd;
    std::uint64_t size = 0;
    bool failed = false;
    void text(const char* s) { put(s, std::strlen(s)); }
    void put(const char* s, std::size_t n)
    {
        // Failure sticks: once one piece is refused, each later put returns here, so no text
        // follows a gap.
        if (failed || room_under_size_limit(size, n) < n) {
            failed = true;
            return;
        }
        // write may take fewer bytes than asked. The rest is tried again, and size grows only by
        // what was taken, which keeps the next limit check exact.
        while (n > 0) {
            const ssize_t w = ::write(fd, s, n);
            if (w <= 0) {
                failed = true;
                return;
            }
            s += w;
            n -= static_cast<std::size_t>(w);
            size += static_cast<std::uint64_t>(w);
        }
    }
    // The frames one by one (a frame's line is written at once), each begun only below the limit:
    // the kernel cuts a write that passes it, and the next finds no room.
    void frames(void* const* frames, int n)
    {
        for (int i = 0; i < n && !failed; ++i) {
            backtrace_symbols_fd(frames + i, 1, fd);
            // backtrace_symbols_fd reports no length, so the file offset shows how far the report
            // has grown.
            const off_t at = lseek(fd, 0, SEEK_CUR);
            failed = at < 0 || room_under_size_limit(static_cast<std::uint64_t>(at), 1) == 0;
            size = at < 0 ? size : static_cast<std::uint64_t>(at);
        }
    }
    void decimal(long value)
    {
        char digits[24];
        int i = sizeof digits;
        const bool negative = value < 0;
        // Negated as unsigned, since the lowest long has no positive counterpart and signed
        // negation would overflow.
        unsigned long v = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        do {
            digits[--i] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (negative)
            digits[--i] = '-';
        put(digits + i, sizeof digits - static_cast<std::size_t>(i));
    }
    void hex(std::uintptr_t value)
    {
        // Two digits a byte plus "0x", filled from the back: 0x1f stores f, 1, x, 0. A null
        // address gives 0x0.
        char digits[2 + 2 * sizeof value];
        int i = sizeof digits;
        do {
            digits[--i] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        digits[--i] = 'x';
        digits[--i] = '0';
        put(digits + i, sizeof digits - static_cast<std::size_t>(i));
    }
};

const char* signal_name(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

}  // namespace

bool install_crash_handler(crash_callback callback)
{
    // Stored before any handler goes in, so that a signal arriving during installation already
    // finds it.
    g_callback.store(callback);
    if (g_installed.load())
        return true;
    remember_utc_offset();
    // backtrace() loads its unwinder on first use, which allocates: never inside a handler.
    void* warm[2];
    backtrace(warm, 2);

    struct sigaction action { };
    action.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK uses the thread's alternate stack where it has one; after a stack overflow the
    // normal stack has no room for a handler.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
            // Signal i itself was not replaced: a failure at i = 2 puts back 0 and 1.
            for (int j = 0; j < i; ++j)
                sigaction(kSignals[j], &g_previous[j], nullptr);
            return false;
        }
    }
    g_installed.store(true);
    return true;
}

void remove_crash_handler()
{
    // The exchange reads and clears the flag in one step, so of two calls only one restores the
    // actions.
    if (!g_installed.exchange(false))
        return;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
}

bool crash_handler_installed()
{
    return g_installed.load();
}

long tracer_pid_in_status(const char* text, std::size_t length)
{
    static const char key[] = "TracerPid:";
    const std::size_t keyLength = sizeof key - 1;
    for (std::size_t i = 0; i + keyLength <= length; ++i) {
        // The key counts only at the start of the text or after a newline, not inside another
        // line's value.
        if ((i != 0 && text[i - 1] != '\n') || std::memcmp(text + i, key, keyLength) != 0)
            continue;
        std::size_t p = i + keyLength;
        while (p < length && (text[p] == ' ' || text[p] == '\t'))
            ++p;
        long pid = 0;
        // The bound keeps pid below 1000000000, which fits a 32-bit long; a key without digits
        // gives 0.
        while (p < length && text[p] >= '0' && text[p] <= '9' && pid < 100000000)
            pid = pid * 10 + (text[p++] - '0');
        return pid;
    }
    return 0;
}

bool debugger_attached()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
        if (n <= 0)
            break;
        length += static_cast<std::size_t>(n);
        if (length == sizeof buffer)
            break;
    }
    ::close(fd);
    return tracer_pid_in_status(buffer, length) != 0;
}

civil_time crash_local_time()
{
    if (!g_offsetKnown.load())
        remember_utc_offset();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + g_utcOffset.load();
    long long days = local / 86400;
    long long seconds = local % 86400;
    // Division rounds toward zero, so times before 1970 need a step down: -1 gives day 0, second
    // -1, corrected to day -1, second 86399.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // Days since 1970-01-01 to a proleptic Gregorian date.
    const long long z = days + 719468;
    // Years start in March here, which puts the leap day last; an era is 400 years or 146097 days.
    // Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so January and February belong to the year before, hence the
    // added 1. With doy 306, mp is 10: 1 January 1970.
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return civil_time{static_cast<int>(year),
                      static_cast<int>(month),
                      static_cast<int>(day),
                      static_cast<int>(seconds / 3600),
                      static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60)};
}

bool write_crash_report(const char* path, const crash_info& info)
{
    // O_TRUNC empties an existing file, matching the writer's starting size of 0.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    report_writer out{fd};
    out.text("signal: ");
    out.decimal(info.signal);
    out.text(" (");
    out.text(signal_name(info.signal));
    out.text(")\naddress: ");
    out.hex(reinterpret_cast<std::uintptr_t>(info.address));
    out.text("\nbacktrace:\n");
    void* frames[64];
    out.frames(frames, backtrace(frames, 64));
    ::close(fd);
    // A report cut short by the limit is no report: none is left.
    if (out.failed)
        ::unlink(path);
    return !out.failed;
}

}  // namespace sys
