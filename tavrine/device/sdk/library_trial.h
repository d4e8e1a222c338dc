// The trial of a shared library, run by the tool's own executable in a process of its own:
// "<program> --library-trial <parent pid> <how> <verdict> FILE [SYMBOL...]" loads FILE as the tool
// is about to (every symbol bound at once) and looks up each SYMBOL; with <how> "start" it then
// starts the library as the device SDK, as the tool does (ULVR_Init with the tool's record), and
// stops it again (ULVR_UnInit), so that damage in the start's code ends a short-lived process
// instead of the tool.
// The trial itself runs none of the library's code: a child of its own loads, starts and stops the
// library and records each stage it passed in memory shared with the trial, which no closing or
// reuse of descriptors in the library can take away. The trial keeps its verdict descriptor, 4, to
// itself and writes to it only while it is still the pipe named <verdict> ("<device>:<inode>", as
// verdict_name makes it): a line for each stage the library passed as it passes it ("loaded",
// "started", "stopped", when it is started), and "passed" last, ending with 0; or "refused: " and
// the system loader's reason, ending with 2. Otherwise it ends as the library's process ended (its
// exit code, or its signal), which tells where the library failed. Where descriptor 4 is not that
// pipe, it says so on standard error and writes nothing there.
// It leads a process group of its own (it makes one when it was started in another's) and never
// signals a group it does not lead. The process that started it ending (its parent-death signal,
// SIGTERM), or a SIGTERM, SIGINT or SIGHUP sent to it, ends the whole group: the library's process
// and whatever the library started in it; the library's process also dies with the trial itself,
// whatever the library does with its signals.
// The tool's own executable does it, so that it needs nothing beside the tool that an update of the
// tool alone would leave out. Header only: every program that loads a library on trial (the tool,
// its test programs) calls run first thing in main, while it has one thread.
#pragma once

#include "sdk/include/UlvarSDK.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sdk::library_trial {

inline constexpr const char* option = "--library-trial";
// <how>: load the library and look its symbols up; or also start and stop it as the device SDK.
inline constexpr const char* load_only = "load";
inline constexpr const char* load_and_start = "start";
// The descriptor the verdict is written to.
inline constexpr int verdict_fd = 4;
// Exit codes of the trial's own: a command line it cannot take (or a verdict descriptor that is
// not the pipe it names); the process that started it gone, or a signal that ends the trial; no
// process for the library.
inline constexpr int usage_error = 64;
inline constexpr int ended_by_caller = 3;
inline constexpr int system_error = 71;

// <verdict> for the pipe whose status is given.
inline std::string verdict_name(const struct stat& pipe)
{
    return std::to_string(std::uintmax_t(pipe.st_dev)) + ":" + std::to_string(std::uintmax_t(pipe.st_ino));
}

namespace detail {

// The stages the library's process passes, in order; one without the function of a stage passes
// over it.
enum stage : unsigned { loaded = 1, started = 2, stopped = 4, passed = 8 };

// What the library's process records, in memory shared with the trial.
struct record {
    std::atomic<unsigned> stages{0};  // those passed
    std::atomic<bool> refused{false};
    char reason[3072] = {};  // the system loader's, when it refused the file
};
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "shared between processes, the atomics must hold no lock");

// For the trial's end handler: whether the trial leads its group, and its library's process.
inline volatile std::sig_atomic_t leads_group = 0;
inline volatile std::sig_atomic_t library_process = 0;

// A SIGTERM, SIGINT or SIGHUP, or the end of the process that started the trial: the trial's whole
// group goes (the library's process, and what the library started); a group it does not lead is
// left alone, and the library's process dies with the trial by its own death signal. Only
// async-signal-safe calls.
inline void on_end(int)
{
    if (leads_group)
        ::kill(0, SIGKILL);
    else if (library_process > 0)
        ::kill(pid_t(library_process), SIGKILL);
    ::_exit(ended_by_caller);
}

inline void complain(const char* text)
{
    const std::string line = std::string("tavrine ") + option + ": " + text + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

// Whether descriptor 4 is still the verdict pipe that the command line names.
inline bool is_verdict_pipe(const char* name)
{
    struct stat status { };
    return ::fstat(verdict_fd, &status) == 0 && S_ISFIFO(status.st_mode) && verdict_name(status) == name;
}

// Writes a line of the verdict, while descriptor 4 is the verdict pipe; once it is not, says so.
inline void say(const char* verdict, const std::string& line)
{
    static bool lost = false;
    if (lost)
        return;
    if (!is_verdict_pipe(verdict)) {
        lost = true;
        complain("descriptor 4 is no longer the verdict pipe it was given; the verdict is not written");
        return;
    }
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t wrote = ::write(verdict_fd, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        done += std::size_t(wrote);
    }
}

inline std::int32_t ignore_result(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
                                  void*, std::int32_t, void*)
{
    return 0;
}

// The library's process: loads, starts and stops the library, recording each stage passed and
// waking the trial (signal wake) for it. Never returns.
[[noreturn]] inline void try_library(record& r, pid_t trial, int wake, const sigset_t& mask, char** argv, int argc,
                                     bool start)
{
    // The trial's handlers and its blocked signals are its own, not the library's.
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::signal(number, SIG_DFL);
    // A fault in the library ends its process at once, by the signal the verdict names: a handler
    // that the trial's program brought for faults (a sanitizer's report, written where nothing
    // reads it, and the symbolizer it starts) would only make that end wait, longest on a busy
    // machine.
    for (const int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        ::signal(number, SIG_DFL);
    // Ends with the trial, whatever the library does with its signals; one that is gone already
    // has a successor here.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != trial)
        ::_exit(ended_by_caller);
    ::close(verdict_fd);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    const auto reached = [&](stage s) {
        r.stages.fetch_or(s);
        ::kill(trial, wake);
    };
    void* library = ::dlopen(argv[5], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        std::snprintf(r.reason, sizeof r.reason, "%s", reason ? reason : "");
        // The verdict is one line.
        for (char* c = r.reason; *c; ++c)
            if (*c == '\n' || *c == '\r')
                *c = ' ';
        r.refused.store(true);
        ::_exit(2);
    }
    // A damaged symbol table faults where a name is looked up: here, not in the tool.
    for (int i = 6; i < argc; ++i)
        (void)::dlsym(library, argv[i]);
    if (start) {
        reached(loaded);
        // Started as the tool starts it; a library without these functions is refused by the tool
        // for the lack.
        const auto init = reinterpret_cast<decltype(&ULVR_Init)>(::dlsym(library, "ULVR_Init"));
        const auto uninit = reinterpret_cast<decltype(&ULVR_UnInit)>(::dlsym(library, "ULVR_UnInit"));
        if (init) {
            ULVR_InitParam param{};
            param.nLogLevel = 0;
            param.pfnCallback = &ignore_result;
            param.pUserData = nullptr;
            (void)init(&param);
            reached(started);
            if (uninit) {
                (void)uninit();
                reached(stopped);
            }
        }
    }
    r.stages.fetch_or(passed);
    // Nothing of the process's end runs: the library's own end, and the program's, are no part
    // of the trial.
    ::_exit(0);
}

// Ends the trial as the library's process ended: its exit code, or its signal (without a second
// core file).
[[noreturn]] inline void end_as(int status)
{
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        struct rlimit no_core { };
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::signal(number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, number);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(number);
        ::_exit(128 + number);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : system_error);
}

}  // namespace detail

// When the command line asks for a trial, runs it and gives its exit code; nothing otherwise.
inline std::optional<int> run(int argc, char** argv)
{
    using namespace detail;
    if (argc < 2 || std::strcmp(argv[1], option) != 0)
        return std::nullopt;
    if (argc < 6)
        return usage_error;
    const bool start = std::strcmp(argv[3], load_and_start) == 0;
    if (!start && std::strcmp(argv[3], load_only) != 0)
        return usage_error;
    const char* const verdict = argv[4];
    // Nothing is written into whatever else holds the number: a file of the caller's, a pipe of
    // another's.
    if (!is_verdict_pipe(verdict)) {
        complain("descriptor 4 is not the verdict pipe it was given; nothing was tried");
        return usage_error;
    }
    // What the library may start (exec) does not inherit the verdict's descriptor.
    ::fcntl(verdict_fd, F_SETFD, FD_CLOEXEC);
    // A group of its own, so that its end takes the library's processes and nothing of its caller's.
    if (::getpgrp() != ::getpid())
        ::setpgid(0, 0);
    leads_group = ::getpgrp() == ::getpid();
    // The library's process wakes the trial for each stage, and its end does: both are waited for
    // here, blocked, so that none comes between a look and the wait.
    const int wake = SIGUSR1;
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, wake);
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, &waited, &mask);
    // A child ignored by the caller's choice would be reaped unseen.
    ::signal(SIGCHLD, SIG_DFL);
    struct sigaction end { };
    end.sa_handler = on_end;
    sigfillset(&end.sa_mask);
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &end, nullptr);
    // Ended with the process that started it; one that is gone already has a successor here.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != pid_t(std::strtol(argv[2], nullptr, 10)))
        return ended_by_caller;
    void* shared = ::mmap(nullptr, sizeof(record), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        complain(std::strerror(errno));
        return system_error;
    }
    record* const r = new (shared) record;
    const pid_t trial = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        complain(std::strerror(errno));
        return system_error;
    }
    if (child == 0)
        try_library(*r, trial, wake, mask, argv, argc, start);
    library_process = child;

    // Each stage is told as the library passes it: the tool times each with its own limit.
    const struct {
        stage which;
        const char* line;
    } told_stages[] = {{loaded, "loaded\n"}, {started, "started\n"}, {stopped, "stopped\n"}};
    unsigned told = 0;
    const auto tell_stages = [&] {
        const unsigned reached = r->stages.load();
        for (const auto& s : told_stages)
            if (start && (reached & s.which) && !(told & s.which)) {
                told |= s.which;
                say(verdict, s.line);
            }
    };
    int status = 0;
    for (;;) {
        tell_stages();
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR) {
            complain(std::strerror(errno));
            ::_exit(system_error);
        }
        siginfo_t info;
        ::sigwaitinfo(&waited, &info);
    }
    tell_stages();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2 && r->refused.load())
        say(verdict, std::string("refused: ") + r->reason + "\n");
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && (r->stages.load() & passed))
        say(verdict, "passed\n");
    end_as(status);
}

}  // namespace sdk::library_trial
