/* A program of the SDK's users: it sees only the public header and links only libUlvarSDK.so,
   and starts and stops the library again and again, as such a program does around its work.
   Usage: customer_start_stop repeated | stop_first | leaves_a_device | exit_started | crash_in FOLDER */
#include "UlvarSDK.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int failures;

static void expect(int good, const char* what, int32_t got)
{
    if (!good) {
        fprintf(stderr, "FAILED: %s (got %d)\n", what, (int)got);
        ++failures;
    }
}

static int32_t on_result(int32_t hObject, int32_t nMsgId, int32_t nParam1, int32_t nParam2, int32_t nParam3,
                         const char* szString, void* pData, int32_t nSeq, void* pUserData)
{
    (void)hObject, (void)nMsgId, (void)nParam1, (void)nParam2, (void)nParam3;
    (void)szString, (void)pData, (void)nSeq, (void)pUserData;
    return 0;
}

static void start(const ULVR_InitParam* param, int32_t wanted, const char* what)
{
    const int32_t result = ULVR_Init(param);
    expect(result == wanted, what, result);
}

/* 0 after a clean run, 1 when the stop still had objects of the caller's to free. */
static void stop(int32_t wanted, const char* what)
{
    const int32_t result = ULVR_UnInit();
    expect(result == wanted, what, result);
}

int main(int argc, char** argv)
{
    ULVR_InitParam param;
    memset(&param, 0, sizeof param);
    param.pfnCallback = on_result;
    param.pUserData = &param;

    if (argc == 2 && strcmp(argv[1], "repeated") == 0) {
        start(&param, 0, "the first ULVR_Init returns 0");
        start(&param, 0, "a second ULVR_Init returns 0");
        stop(0, "ULVR_UnInit after two starts returns 0");
        start(&param, 0, "ULVR_Init after a stop returns 0");
        stop(0, "the second ULVR_UnInit returns 0");
        start(NULL, -99999, "ULVR_Init without a record is refused");
    } else if (argc == 2 && strcmp(argv[1], "stop_first") == 0) {
        const int32_t never_started = ULVR_UnInit();
        expect(never_started == 0, "ULVR_UnInit before any ULVR_Init returns 0", never_started);
        start(&param, 0, "ULVR_Init after such a stop returns 0");
        stop(0, "ULVR_UnInit after it returns 0");
    } else if (argc == 2 && strcmp(argv[1], "leaves_a_device") == 0) {
        /* A careless program logs in and never logs out: the stop frees the device object and says
           so. Whether anything answers on the loopback port does not matter; the object is left. */
        start(&param, 0, "ULVR_Init returns 0");
        ULVR_LoginParam login;
        memset(&login, 0, sizeof login);
        snprintf(login.szHost, sizeof login.szHost, "%s", "127.0.0.1");
        login.nPort = 1;
        snprintf(login.szUser, sizeof login.szUser, "%s", "admin");
        const int32_t device = ULVR_DevLogin(&login, 1000, 1);
        expect(device > 0, "ULVR_DevLogin gives a device handle", device);
        stop(1, "ULVR_UnInit with the device left returns 1");
        start(&param, 0, "ULVR_Init after that stop returns 0");
        stop(0, "the next clean run's ULVR_UnInit returns 0");
    } else if (argc == 2 && strcmp(argv[1], "exit_started") == 0) {
        /* A careless program ends without ULVR_UnInit: the exit must still be clean. */
        start(&param, 0, "ULVR_Init returns 0");
    } else if (argc == 3 && strcmp(argv[1], "crash_in") == 0) {
        /* A program that faults, in a folder whose SDKConfig.ini may ask for a crash report. */
        if (chdir(argv[2]) != 0)
            return 3;
        start(&param, 0, "ULVR_Init returns 0");
        volatile uintptr_t address = 0x10;
        *(volatile int*)address = 1;
    } else {
        fprintf(stderr, "usage: %s repeated | stop_first | leaves_a_device | exit_started | crash_in FOLDER\n",
                argv[0]);
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
