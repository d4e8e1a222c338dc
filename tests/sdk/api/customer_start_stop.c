/* A program of the SDK's users: it sees only the public header and links only libUlvarSDK.so,
   and starts and stops the library again and again, as such a program does around its work.
   Usage: customer_start_stop repeated | stop_first | leaves_a_device | blocking_calls_around_a_run |
   exit_started | crash_in FOLDER */
#include "UlvarSDK.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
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

/* The blocking calls, each with arguments it takes. */
static ULVR_LoginParam login_record(int port)
{
    ULVR_LoginParam login;
    memset(&login, 0, sizeof login);
    snprintf(login.szHost, sizeof login.szHost, "%s", "127.0.0.1");
    login.nPort = port;
    snprintf(login.szUser, sizeof login.szUser, "%s", "admin");
    return login;
}

static char buffer[ULVR_FILE_BY_TIME_BLOCK_SIZE];

static int32_t login_syn(void)
{
    ULVR_LoginParam login = login_record(1);
    return ULVR_DevLoginSyn(&login, 1000);
}
static int32_t get_sys_config_syn(void)
{
    int32_t length = (int32_t)sizeof buffer;
    return ULVR_DevGetSysConfigSyn(1, "NetWork.NetCommon", buffer, &length, 1000, 1042);
}
static int32_t get_chn_config_syn(void)
{
    int32_t length = (int32_t)sizeof buffer;
    return ULVR_DevGetChnConfigSyn(1, 0, "Camera.Param", buffer, &length, 1000, 1042);
}
static int32_t set_sys_config_syn(void)
{
    return ULVR_DevSetSysConfigSyn(1, "General.Location", "{}", 3, NULL, NULL, 1000, 1040);
}
static int32_t set_chn_config_syn(void)
{
    return ULVR_DevSetChnConfigSyn(1, 0, "Camera.Param", NULL, 0, NULL, NULL, 1000, 1040);
}
static int32_t snap_syn(void)
{
    int32_t length = (int32_t)sizeof buffer;
    return ULVR_ULVR_DevSnapSyn(1, 0, NULL, buffer, &length);
}
static int32_t find_file_syn(void)
{
    ULVR_FileQueryParam query;
    memset(&query, 0, sizeof query);
    ULVR_FileInfo files[1];
    return ULVR_DevFindFileSyn(1, &query, files, 1, 1000);
}
static int32_t find_file_by_time_syn(void)
{
    ULVR_FileQueryByTimeParam query;
    memset(&query, 0, sizeof query);
    return ULVR_DevFindFileByTimeSyn(1, &query, buffer, 1000);
}
static int32_t calendar_syn(void)
{
    ULVR_CalendarParam query;
    memset(&query, 0, sizeof query);
    return ULVR_SearchCalendarSyn(1, &query, buffer, 1000);
}
static int32_t search_devices_syn(void)
{
    ULVR_DevSearchInfo found[2];
    return ULVR_SearchDevicesSyn(found, 2);
}

static const struct {
    const char* name;
    int32_t (*call)(void);
} blocking_calls[] = {
    {"ULVR_DevLoginSyn", login_syn},
    {"ULVR_DevGetSysConfigSyn", get_sys_config_syn},
    {"ULVR_DevGetChnConfigSyn", get_chn_config_syn},
    {"ULVR_DevSetSysConfigSyn", set_sys_config_syn},
    {"ULVR_DevSetChnConfigSyn", set_chn_config_syn},
    {"ULVR_ULVR_DevSnapSyn", snap_syn},
    {"ULVR_DevFindFileSyn", find_file_syn},
    {"ULVR_DevFindFileByTimeSyn", find_file_by_time_syn},
    {"ULVR_SearchCalendarSyn", calendar_syn},
    {"ULVR_SearchDevicesSyn", search_devices_syn},
};

/* Without a started library every blocking call answers -1239510 at once. */
static void blocking_calls_refused(const char* when)
{
    char what[128];
    for (size_t i = 0; i < sizeof blocking_calls / sizeof blocking_calls[0]; ++i) {
        snprintf(what, sizeof what, "%s %s answers -1239510", blocking_calls[i].name, when);
        const int32_t got = blocking_calls[i].call();
        expect(got == ULVR_EE_OBJ_NOT_EXIST, what, got);
    }
}

static void* login_waiting(void* port)
{
    static int32_t result;
    ULVR_LoginParam login = login_record(*(int*)port);
    result = ULVR_DevLoginSyn(&login, 60000);
    return &result;
}

/* A loopback listener that accepts and never answers; its port in *port. -1 when none. */
static int silent_listener(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    socklen_t size = sizeof address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, (struct sockaddr*)&address, &size) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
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
        ULVR_LoginParam login = login_record(1);
        const int32_t device = ULVR_DevLogin(&login, 1000, 1);
        expect(device > 0, "ULVR_DevLogin gives a device handle", device);
        stop(1, "ULVR_UnInit with the device left returns 1");
        start(&param, 0, "ULVR_Init after that stop returns 0");
        stop(0, "the next clean run's ULVR_UnInit returns 0");
    } else if (argc == 2 && strcmp(argv[1], "blocking_calls_around_a_run") == 0) {
        /* Before, a blocking login that the stop woke left its device object, so the stop answered
           1 for a caller that held no handle; and a LAN search answered 0 ("none answered") without
           a started library. */
        blocking_calls_refused("before ULVR_Init");
        start(&param, 0, "ULVR_Init returns 0");
        int port = 0;
        const int listener = silent_listener(&port);
        expect(listener >= 0, "a loopback listener", listener);
        pthread_t caller;
        expect(pthread_create(&caller, NULL, login_waiting, &port) == 0, "the login's thread starts", 0);
        /* The login waits once the device object has connected. */
        struct pollfd ready = {listener, POLLIN, 0};
        const int connected = listener >= 0 && poll(&ready, 1, 20000) == 1;
        expect(connected, "the device object connects", 0);
        const int connection = connected ? accept(listener, NULL, NULL) : -1;
        stop(0, "ULVR_UnInit while a blocking login waits returns 0");
        void* result = NULL;
        pthread_join(caller, &result);
        expect(*(int32_t*)result == ULVR_EE_CANCELLED, "the blocking login answers -90000", *(int32_t*)result);
        if (connection >= 0)
            close(connection);
        if (listener >= 0)
            close(listener);
        blocking_calls_refused("after ULVR_UnInit");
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
        fprintf(stderr,
                "usage: %s repeated | stop_first | leaves_a_device | blocking_calls_around_a_run | exit_started | "
                "crash_in FOLDER\n",
                argv[0]);
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
