// The trial load of a shared library, run by the tool's own executable in a process of its own:
// "<program> --library-trial <parent pid> FILE [SYMBOL...]" loads FILE as the tool is about to
// (every symbol bound at once), looks up each SYMBOL and ends, so that a damaged file ends this
// short-lived process instead of the tool. It says "loaded" on its last line and ends with 0, or
// says "refused: " and the system loader's reason and ends with 2; a library that faults ends it
// by its signal. It ends with the process that started it (a tool ended by a signal leaves no
// trial behind). The tool's own executable does it, so that it needs nothing beside the tool
// that an update of the tool alone would leave out. Header only: every program that loads a
// library on trial (the tool, its test programs) calls run first thing in main.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace sdk::library_trial {

inline constexpr const char* option = "--library-trial";

// When the command line asks for a trial, runs it and gives its exit code; nothing otherwise.
inline std::optional<int> run(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], option) != 0)
        return std::nullopt;
    if (argc < 4)
        return 64;
    // Ended with the process that started it; one that is gone already has a successor here.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != pid_t(std::strtol(argv[2], nullptr, 10)))
        return 3;
    void* library = ::dlopen(argv[3], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::printf("refused: %s\n", ::dlerror());
        std::fflush(stdout);
        ::_exit(2);
    }
    // A damaged symbol table faults where a name is looked up: here, not in the tool.
    for (int i = 4; i < argc; ++i)
        (void)::dlsym(library, argv[i]);
    std::puts("loaded");
    std::fflush(stdout);
    // Nothing of the process's end runs: the library's own end, and the program's, are no part
    // of the trial.
    ::_exit(0);
}

}  // namespace sdk::library_trial
