// LeakSanitizer checks for tests of readers of outside input. With the sanitizer,
// leak_checked_run runs work in a forked child and says what happened: 0 when every round
// returned 0 and no memory was lost, 1 when memory was lost, otherwise the code (above 1) of
// the first round that failed. Without it, work runs once here and its code is returned. A run
// that is expected to leak (a control) passes quiet = true to keep the report out of the log.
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

inline int leak_checked_run(int (*work)(), bool quiet = false, int rounds = 50)
{
#ifdef TAVRINE_LEAK_CHECKS
    const pid_t child = fork();
    if (child == 0) {
        const int null_device = quiet ? ::open("/dev/null", O_WRONLY) : -1;
        if (null_device >= 0)
            ::dup2(null_device, 2);
        for (int i = 0; i < rounds; ++i) {
            if (const int failed = work())
                _exit(failed);
        }
        _exit(__lsan_do_recoverable_leak_check() != 0 ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
#else
    (void)quiet;
    (void)rounds;
    return work();
#endif
}
