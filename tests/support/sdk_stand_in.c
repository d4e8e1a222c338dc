/* A stand-in for the device SDK, for the tests of how the tool starts it: it exports the functions
 * the tool calls and the trial's ULVR_UnInit, and its start and stop do what the environment
 * variable TAVRINE_SDK_STAND_IN names, steps separated by ';': "init-hang:FILE" makes ULVR_Init
 * write its process's number to FILE and then wait for a writer of the FIFO FILE.release, if there
 * is one, or for ever, before it returns 0; "init-abort" makes it end its process with SIGABRT;
 * "init-fail" makes it return -1; "stop-hang:FILE" and "stop-abort" do the same to ULVR_UnInit.
 * Before any of these, ULVR_Init takes the process's signals and descriptors as a library may:
 * "init-ignore-term" ignores SIGTERM, "init-catch-term" catches it and does nothing,
 * "init-block-signals" blocks every signal, "init-spawn:FILE" starts a process that writes its
 * number to FILE and waits for ever, and "init-own-log:FILE", in a trial only, closes every
 * descriptor from 3 up and opens /dev/null and then FILE, its own log, which so takes descriptor
 * 4; it writes a line there as it starts and as it stops.
 * Otherwise each returns 0 at once. A login is always refused. */
/* close_range */
#define _GNU_SOURCE
#include "sdk/include/UlvarSDK.h"

#include "stand_in_library.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Whether the steps name this one; *file gets what follows "NAME:" when it takes a file. */
static int asked(const char* name, const char** file)
{
    const char* steps = getenv("TAVRINE_SDK_STAND_IN");
    const size_t size = strlen(name);
    for (const char* at = steps; at && *at;) {
        const char* end = strchr(at, ';');
        const size_t length = end ? (size_t)(end - at) : strlen(at);
        if (length >= size && strncmp(at, name, size) == 0 && (length == size || at[size] == ':')) {
            static char taken[4096];
            const size_t rest = length > size ? length - size - 1 : 0;
            snprintf(taken, sizeof taken, "%.*s", (int)rest, at + size + (rest ? 1 : 0));
            if (file)
                *file = taken;
            return 1;
        }
        at = end ? end + 1 : NULL;
    }
    return 0;
}

/* Tells the process's number, then waits as "…-hang" says. */
static void hang(const char* file)
{
    write_pid(file, getpid());
    char release[4096];
    snprintf(release, sizeof release, "%s.release", file);
    const int fd = open(release, O_RDONLY);
    if (fd >= 0) {
        char byte;
        while (read(fd, &byte, 1) > 0) {
        }
        close(fd);
        return;
    }
    for (;;)
        pause();
}

static void on_term(int number)
{
    (void)number;
}

/* The log the start opened for itself, or -1. */
static int own_log = -1;

static void log_line(const char* line)
{
    if (own_log >= 0 && write(own_log, line, strlen(line)) < 0)
        own_log = -1;
}

/* What the start does to the process's signals and descriptors, as the steps ask. */
static void take_process(void)
{
    const char* file = NULL;
    if (asked("init-ignore-term", NULL))
        signal(SIGTERM, SIG_IGN);
    if (asked("init-catch-term", NULL)) {
        struct sigaction catching;
        memset(&catching, 0, sizeof catching);
        catching.sa_handler = on_term;
        sigaction(SIGTERM, &catching, NULL);
    }
    if (asked("init-block-signals", NULL)) {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, NULL);
    }
    if (asked("init-spawn", &file)) {
        char taken[4096];
        snprintf(taken, sizeof taken, "%s", file);
        spawn_waiting(taken);
    }
    if (asked("init-own-log", &file) && in_trial()) {
        char taken[4096];
        snprintf(taken, sizeof taken, "%s", file);
        close_range(3, ~0U, 0);
        if (open("/dev/null", O_RDONLY) == 3)
            own_log = open(taken, O_WRONLY | O_CREAT | O_APPEND, 0600);
        log_line("stand-in started\n");
    }
}

static int32_t act(const char* stage)
{
    char name[64];
    const char* file = NULL;
    snprintf(name, sizeof name, "%s-hang", stage);
    if (asked(name, &file)) {
        hang(file);
        return 0;
    }
    snprintf(name, sizeof name, "%s-abort", stage);
    if (asked(name, NULL))
        abort();
    snprintf(name, sizeof name, "%s-fail", stage);
    return asked(name, NULL) ? -1 : 0;
}

ULVR_API int32_t ULVR_Init(const ULVR_InitParam* pParam)
{
    (void)pParam;
    take_process();
    return act("init");
}

ULVR_API int32_t ULVR_UnInit(void)
{
    log_line("stand-in stopped\n");
    return act("stop");
}

ULVR_API ULVR_DeviceHandle ULVR_DevLogin(ULVR_LoginParam* pParam, int32_t nTimeout, int32_t nSeq)
{
    (void)pParam;
    (void)nTimeout;
    (void)nSeq;
    return 0;
}

ULVR_API ULVR_UpgradeHandle ULVR_DevUpgrade(ULVR_DeviceHandle hDevice, const char* szFilePath, int32_t nReserved1,
                                            int32_t nReserved2)
{
    (void)hDevice;
    (void)szFilePath;
    (void)nReserved1;
    (void)nReserved2;
    return 0;
}

ULVR_API void ULVR_DevLogout(ULVR_DeviceHandle hDevice)
{
    (void)hDevice;
}
