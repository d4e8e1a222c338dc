/* What the C programs of the SDK's users share: the callback that records every result under a
   mutex, the wait for a result with a condition variable, and the check that counts failures.
   Included by one program each. */
#ifndef CUSTOMER_RESULTS_H
#define CUSTOMER_RESULTS_H

#include "UlvarSDK.h"
#include "customer_waits.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* A program that expects more results defines its own bound first. */
#ifndef MAX_RESULTS
#define MAX_RESULTS 512
#endif

struct result {
    int32_t object, id, param1, param2, param3, seq;
    char text[64];
    char data[256];
};

static struct {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    struct result results[MAX_RESULTS];
    int count;
    int inside; /* callbacks running now */
    int overlapped;
} seen;

static int failures;

static inline void expect(int good, const char* what, long got)
{
    if (!good) {
        fprintf(stderr, "FAILED: %s (got %ld)\n", what, got);
        ++failures;
    }
}

/* A failure, said on standard error and counted; any thread that does not hold the recorder's
   mutex. */
static inline void failed(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    pthread_mutex_lock(&seen.mutex);
    fputs("FAILED: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    ++failures;
    pthread_mutex_unlock(&seen.mutex);
    va_end(arguments);
}

static inline int32_t on_result(int32_t hObject, int32_t nMsgId, int32_t nParam1, int32_t nParam2, int32_t nParam3,
                                const char* szString, void* pData, int32_t nSeq, void* pUserData)
{
    pthread_mutex_lock(&seen.mutex);
    if (++seen.inside > 1)
        seen.overlapped = 1;
    if (pUserData == &seen && seen.count < MAX_RESULTS) {
        struct result* r = &seen.results[seen.count++];
        memset(r, 0, sizeof *r);
        r->object = hObject;
        r->id = nMsgId;
        r->param1 = nParam1;
        r->param2 = nParam2;
        r->param3 = nParam3;
        r->seq = nSeq;
        snprintf(r->text, sizeof r->text, "%s", szString);
        /* The data's length is param1 in the reset-password answer, a serial port's data, a
           registered device's record and a message a device sent unasked (under its NETIP id,
           below 10000), param2 elsewhere. */
        const int32_t length = nMsgId == ULVR_MSG_RESET_INFO || nMsgId == ULVR_MSG_TRANS_COM_DATA ||
                nMsgId == ULVR_MSG_DAS_DEVICE || nMsgId < 10000
            ? nParam1
            : nParam2;
        if (pData != NULL && length > 0 && nMsgId != ULVR_MSG_UPGRADE) {
            size_t n = (size_t)length < sizeof r->data - 1 ? (size_t)length : sizeof r->data - 1;
            memcpy(r->data, pData, n);
        }
    }
    --seen.inside;
    pthread_cond_broadcast(&seen.changed);
    pthread_mutex_unlock(&seen.mutex);
    return 0;
}

/* The first result from index start on with the id (and the object and param1 when not -1), waiting
   up to seconds for it; a copy into out. 1 when found. */
static inline int wait_for(int start, int32_t id, int32_t object, int32_t param1, int seconds, struct result* out)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&seen.mutex);
    for (;;) {
        for (int i = start; i < seen.count; ++i) {
            const struct result* r = &seen.results[i];
            if (r->id == id && (object == -1 || r->object == object) && (param1 == -1 || r->param1 == param1)) {
                *out = *r;
                pthread_mutex_unlock(&seen.mutex);
                return 1;
            }
        }
        if (pthread_cond_timedwait(&seen.changed, &seen.mutex, &until) != 0)
            break;
    }
    pthread_mutex_unlock(&seen.mutex);
    return 0;
}

static inline int result_count(void)
{
    pthread_mutex_lock(&seen.mutex);
    const int n = seen.count;
    pthread_mutex_unlock(&seen.mutex);
    return n;
}

/* Forgets the results recorded so far, for a program that waits for more than MAX_RESULTS in all:
   a result that comes after the call is recorded from index 0. */
static inline void forget_results(void)
{
    pthread_mutex_lock(&seen.mutex);
    seen.count = 0;
    pthread_mutex_unlock(&seen.mutex);
}

/* Prepares the recorder and starts the library with on_result as its callback; without
   "SDKConfig.ini" the library's log goes to standard output from log_level on (0: no log). */
static inline void start_library_logging(int32_t log_level)
{
    pthread_mutex_init(&seen.mutex, NULL);
    pthread_cond_init(&seen.changed, NULL);
    ULVR_InitParam init;
    memset(&init, 0, sizeof init);
    init.nLogLevel = log_level;
    init.pfnCallback = on_result;
    init.pUserData = &seen;
    expect(ULVR_Init(&init) == 0, "ULVR_Init returns 0", 0);
}

static inline void start_library(void)
{
    start_library_logging(0);
}

#ifdef CUSTOMER_DEVSIM_H
/* For the programs that drive devsim (customer_devsim.h included first). */

/* The handle of the device at host:port, once it reports itself logged in. */
static inline int32_t logged_in_device(const char* host, int port, const char* password, int32_t seq)
{
    ULVR_LoginParam login = login_param(host, port, password);
    const int32_t device = ULVR_DevLogin(&login, ANSWER_MS, seq);
    expect(device > 0, "login handle", device);
    struct result state;
    expect(wait_for(0, ULVR_MSG_DEV_STATE, device, ULVR_DEV_STATE_LOGGED_IN, ANSWER_S, &state), "logged in", seq);
    return device;
}

/* The registration server on a free loopback port, listening, with devsim's device registered there
   under device_id (with RSA); *reported is the registration's report. */
static inline int32_t server_with_registered(int control_port, const char* device, const char* device_id,
                                             struct result* reported)
{
    const int das_port = free_port();
    const int32_t server = ULVR_StartDASServer("127.0.0.1", das_port);
    expect(server > 0, "ULVR_StartDASServer gives a server handle", server);
    expect(wait_for(0, ULVR_MSG_DAS_LISTEN, server, -1, ANSWER_S, reported) && reported->param1 == 0,
           "the server listens", reported->param1);
    char line[256];
    snprintf(line, sizeof line,
             "{\"cmd\": \"register\", \"device\": \"%s\", \"server\": \"127.0.0.1\", \"port\": %d, "
             "\"device_id\": \"%s\", \"rsa\": true}\n",
             device, das_port, device_id);
    expect(control(control_port, line), "the simulator registers", 0);
    expect(wait_for(0, ULVR_MSG_DAS_DEVICE, -1, 968, ANSWER_S, reported), "13008 reports the registered device", 0);
    return server;
}
#endif

/* Logs in with the record (1 attempt) and waits for the device to be logged in, which counts as a
   failure when it is not; the device's handle. */
static inline int32_t logged_in_by_record(ULVR_LoginParam* login)
{
    forget_results();
    const int32_t device = ULVR_DevLogin(login, ANSWER_MS, 1);
    struct result r;
    expect(wait_for(0, ULVR_MSG_DEV_STATE, device, ULVR_DEV_STATE_LOGGED_IN, ANSWER_S, &r), "the device logs in",
           device);
    return device;
}

#endif
