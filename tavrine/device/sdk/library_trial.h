// The trial of a shared library, run by the tool's own executable in a process of its own:
// "<program> --library-trial <parent pid> <how> FILE [SYMBOL...]" loads FILE as the tool is about
// to (every symbol bound at once) and looks up each SYMBOL; with <how> "start" it then starts the
// library as the device SDK, as the tool does (ULVR_Init with the tool's record), and stops it
// again (ULVR_UnInit), so that damage in the start's code ends this short-lived process instead
// of the tool. Its verdict goes to descriptor 4, where nothing the library prints can reach it:
// when it starts the library, a line for each stage it passed ("loaded", "started", "stopped"),
// and "passed" last, ending with 0; or "refused: " and the system loader's reason, ending with 2. A library that faults
// ends it by its signal. It leads a process group of its own, and it ends with the process that started it, together
// with whatever the library started in its group (a tool ended by a signal leaves no trial behind). The tool's own
// executable does it, so that it needs nothing beside the tool that an update of the tool alone would leave out. Header
// only: every program that loads a library on trial (the tool, its test programs) calls run first thing in main.
#pragma once

#include "sdk/include/UlvarSDK.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace sdk::library_trial {

inline constexpr const char* option = "--library-trial";
// <how>: load the library and look its symbols up; or also start and stop it as the device SDK.
inline constexpr const char* load_only = "load";
inline constexpr const char* load_and_start = "start";
// The descriptor the verdict is written to.
inline constexpr int verdict_fd = 4;

namespace detail {

// The trial's stages, one line each on the verdict descriptor, in order.
inline void say(const char* line)
{
    const std::size_t size = std::strlen(line);
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = ::write(verdict_fd, line + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        done += std::size_t(wrote);
    }
}

// The end of the process that started the trial: the trial's whole group goes with it (a process
// the library started, too). Only async-signal-safe calls.
inline void on_parent_gone(int)
{
    ::kill(0, SIGKILL);
    ::_exit(3);
}

inline std::int32_t ignore_result(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
                                  void*, std::int32_t, void*)
{
    return 0;
}

}  // namespace detail

// When the command line asks for a trial, runs it and gives its exit code; nothing otherwise.
inline std::optional<int> run(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], option) != 0)
        return std::nullopt;
    if (argc < 5)
        return 64;
    const bool start = std::strcmp(argv[3], load_and_start) == 0;
    if (!start && std::strcmp(argv[3], load_only) != 0)
        return 64;
    // What the library may start (exec) does not inherit the verdict's descriptor.
    ::fcntl(verdict_fd, F_SETFD, FD_CLOEXEC);
    struct sigaction gone { };
    gone.sa_handler = detail::on_parent_gone;
    ::sigaction(SIGTERM, &gone, nullptr);
    // Ended with the process that started it; one that is gone already has a successor here.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != pid_t(std::strtol(argv[2], nullptr, 10)))
        return 3;
    void* library = ::dlopen(argv[4], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        detail::say("refused: ");
        detail::say(reason ? reason : "");
        detail::say("\n");
        ::_exit(2);
    }
    // A damaged symbol table faults where a name is looked up: here, not in the tool.
    for (int i = 5; i < argc; ++i)
        (void)::dlsym(library, argv[i]);
    if (start) {
        detail::say("loaded\n");
        // Started as the tool starts it; a library without these functions is refused by the tool
        // for the lack.
        const auto init = reinterpret_cast<decltype(&ULVR_Init)>(::dlsym(library, "ULVR_Init"));
        const auto uninit = reinterpret_cast<decltype(&ULVR_UnInit)>(::dlsym(library, "ULVR_UnInit"));
        if (init) {
            ULVR_InitParam param{};
            param.nLogLevel = 0;
            param.pfnCallback = &detail::ignore_result;
            param.pUserData = nullptr;
            (void)init(&param);
            detail::say("started\n");
            if (uninit) {
                (void)uninit();
                detail::say("stopped\n");
            }
        }
    }
    detail::say("passed\n");
    // Nothing of the process's end runs: the library's own end, and the program's, are no part
    // of the trial.
    ::_exit(0);
}

}  // namespace sdk::library_trial
