// LeakSanitizer checks for tests of readers of outside input (they check only in the sanitizer
// build; elsewhere the work runs once and its code is returned). The result: 0 when every round
// of work returned 0 and no memory was lost, 1 when memory was lost, otherwise the code (above
// 1) of the first round that failed.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TAVRINE_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRINE_LEAK_CHECKS 1
#endif
#endif

#ifdef TAVRINE_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Runs work here and looks for memory lost anywhere in this process (each test runs in a
// process of its own under ctest).
inline int leak_checked_run(int (*work)(), int rounds = 50)
{
    for (int i = 0; i < rounds; ++i) {
        if (const int failed = work())
            return failed;
#ifndef TAVRINE_LEAK_CHECKS
        break;
#endif
    }
#ifdef TAVRINE_LEAK_CHECKS
    return __lsan_do_recoverable_leak_check() != 0 ? 1 : 0;
#else
    return 0;
#endif
}

#ifdef TAVRINE_LEAK_CHECKS
// The same for work that is expected to leak (a control), in a forked child whose report stays
// out of the log. Memory that only other threads of this process held counts as lost there.
inline int leak_checked_run_in_child(int (*work)(), int rounds = 50)
{
    const pid_t child = fork();
    if (child == 0) {
        const int null_device = ::open("/dev/null", O_WRONLY);
        if (null_device >= 0)
            ::dup2(null_device, 2);
        _exit(leak_checked_run(work, rounds));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
#endif
