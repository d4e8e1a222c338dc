/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so: it logs in to several simulated devices at once, many times each, and reads what
   a login stores the moment it is told that the device is logged in, never later: the session id
   (ULVR_ATTR_DEV_SESSION_ID), the channel count (attribute 1026) and the device type (attribute
   1025).
   - ULVR_DevLoginSyn: read as soon as it returns the device's handle.
   - ULVR_DevLogin: read inside the callback, at the login's answer (ULVR_MSG_LOGIN with param1 >= 0)
     and at the state message that says logged in.
   And once a logged-in session is lost (the device restarts), the callback reads the session id at
   the state message that says so: no longer the lost session's (0, or the next session's when the
   library has logged in again already).
   Each device is given as HOST:CHANNELS, the channel count its login reply reports; some answer in
   clear, some under the payload cipher, one in small pieces with pauses between them.
   Usage: customer_logins PORT PASSWORD ROUNDS HOST:CHANNELS ... */
#define MAX_RESULTS 8192
#include "customer_devsim.h"
#include "customer_results.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_DEVICES 8
#define ATTR_DEVICE_TYPE 1025
#define ATTR_CHANNELS 1026
#define UNSET (-12345)

struct device {
    char host[64];
    int channels;
    pthread_t thread;
    int32_t session; /* read by the callback at the last logged-in state, under the recorder's mutex */
};

static struct device devices[MAX_DEVICES];
static int device_count;
static int port;
static const char* password;
static int rounds;

/* What the callback read, counted under the recorder's mutex. */
static struct {
    int answers; /* login answers (param1 >= 0) read at */
    int states; /* logged-in state messages read at */
    int lost; /* lost-session states read at */
    int wrong; /* of them with an attribute not yet stored */
    char first[256]; /* the first wrong one, said */
} in_callback;

/* The simulated device the device object at that handle logs in to; NULL when it is none of ours. */
static struct device* device_of(int32_t handle)
{
    char host[64];
    ULVR_GetObjStrAttr(handle, ULVR_ATTR_DEV_HOST, host, sizeof host);
    for (int i = 0; i < device_count; ++i)
        if (strcmp(devices[i].host, host) == 0)
            return &devices[i];
    return NULL;
}

/* Whether the device's session id, channel count and device type are stored; what is wrong, in
   said (of size bytes), when not. */
static int stored(int32_t device, int channels, char* said, size_t size)
{
    const int32_t session = ULVR_GetObjIntAttr(device, ULVR_ATTR_DEV_SESSION_ID, UNSET);
    const int32_t count = ULVR_GetObjIntAttr(device, ATTR_CHANNELS, UNSET);
    char type[32];
    ULVR_GetObjStrAttr(device, ATTR_DEVICE_TYPE, type, sizeof type);
    if (session != 0 && session != UNSET && count == channels && strcmp(type, "IPC") == 0)
        return 1;
    snprintf(said, size, "session id %d (not 0 expected), channels %d (%d expected), type \"%s\" (\"IPC\" expected)",
             session, count, channels, type);
    return 0;
}

static int32_t on_login_result(int32_t hObject, int32_t nMsgId, int32_t nParam1, int32_t nParam2, int32_t nParam3,
                               const char* szString, void* pData, int32_t nSeq, void* pUserData)
{
    const int answer = nMsgId == ULVR_MSG_LOGIN && nParam1 >= 0;
    const int state = nMsgId == ULVR_MSG_DEV_STATE && nParam1 == ULVR_DEV_STATE_LOGGED_IN;
    const int lost = nMsgId == ULVR_MSG_DEV_STATE && nParam1 == ULVR_DEV_STATE_LOST;
    /* A state message reaches the callback only while its device is there, a logout's included. */
    struct device* d = answer || state || lost ? device_of(hObject) : NULL;
    if (answer || state || lost) {
        char said[200];
        snprintf(said, sizeof said, "device object %d, of no simulated device (gone?)", hObject);
        const int32_t session = ULVR_GetObjIntAttr(hObject, ULVR_ATTR_DEV_SESSION_ID, UNSET);
        pthread_mutex_lock(&seen.mutex);
        /* Once lost, the session is gone: its id is 0, or the next session's when the library has
           logged in again already. */
        const int good = d != NULL && (lost ? session != d->session : stored(hObject, d->channels, said, sizeof said));
        if (d != NULL && lost)
            snprintf(said, sizeof said, "session id %d, that of the session lost", session);
        if (d != NULL && state)
            d->session = session;
        in_callback.answers += answer;
        in_callback.states += state;
        in_callback.lost += lost;
        if (!good && in_callback.wrong++ == 0)
            snprintf(in_callback.first, sizeof in_callback.first, "%s: %s",
                     answer      ? "at the login's answer"
                         : state ? "at the logged-in state"
                                 : "at the lost session",
                     said);
        pthread_mutex_unlock(&seen.mutex);
    }
    return on_result(hObject, nMsgId, nParam1, nParam2, nParam3, szString, pData, nSeq, pUserData);
}

/* One device's logins, one after the other: blocking ones, then as many with the callback. */
static void* log_in_rounds(void* argument)
{
    const struct device* d = (const struct device*)argument;
    for (int round = 0; round < rounds; ++round) {
        ULVR_LoginParam login = login_param(d->host, port, password);
        const int start = result_count();
        const int32_t device = ULVR_DevLoginSyn(&login, ANSWER_MS);
        char said[200];
        if (device <= 0)
            failed("%s: ULVR_DevLoginSyn round %d returns %d", d->host, round, device);
        else if (!stored(device, d->channels, said, sizeof said))
            failed("%s: ULVR_DevLoginSyn round %d returned before the login was stored: %s", d->host, round, said);
        /* Its state message reaches the callback too, which reads the device then. */
        struct result r;
        if (device > 0 && !wait_for(start, ULVR_MSG_DEV_STATE, device, ULVR_DEV_STATE_LOGGED_IN, ANSWER_S, &r))
            failed("%s: ULVR_DevLoginSyn round %d is followed by no logged-in state", d->host, round);
        ULVR_DevLogout(device);
    }
    for (int round = 0; round < rounds; ++round) {
        ULVR_LoginParam login = login_param(d->host, port, password);
        const int start = result_count();
        const int32_t device = ULVR_DevLogin(&login, ANSWER_MS, round);
        struct result r;
        if (!wait_for(start, ULVR_MSG_DEV_STATE, device, ULVR_DEV_STATE_LOGGED_IN, ANSWER_S, &r) ||
            !wait_for(start, ULVR_MSG_LOGIN, device, -1, ANSWER_S, &r))
            failed("%s: ULVR_DevLogin round %d is not answered and logged in", d->host, round);
        ULVR_DevLogout(device);
    }
    /* The device restarts under a logged-in session: the session is lost, and the library logs in
       again at once. */
    ULVR_LoginParam login = login_param(d->host, port, password);
    const int first = result_count();
    const int32_t device = ULVR_DevLoginSyn(&login, ANSWER_MS);
    /* Each round's states come after its start, once the state of the login before it is in. */
    struct result r;
    if (!wait_for(first, ULVR_MSG_DEV_STATE, device, ULVR_DEV_STATE_LOGGED_IN, ANSWER_S, &r))
        failed("%s: the login before the restarts is followed by no logged-in state", d->host);
    static const char reboot[] = "{\"Action\": \"Reboot\"}";
    for (int round = 0; device > 0 && round < rounds; ++round) {
        const int start = result_count();
        const int32_t asked =
            ULVR_DevSetSysConfigSyn(device, "OPMachine", reboot, (int32_t)sizeof reboot, NULL, NULL, ANSWER_MS, 1450);
        if (asked != 0 || !wait_for(start, ULVR_MSG_DEV_STATE, device, ULVR_DEV_STATE_LOST, ANSWER_S, &r) ||
            !wait_for(start, ULVR_MSG_DEV_STATE, device, ULVR_DEV_STATE_LOGGED_IN, ANSWER_S, &r))
            failed("%s: restart %d: asked %d, then not lost and logged in again", d->host, round, asked);
    }
    ULVR_DevLogout(device);
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc < 5 || argc - 4 > MAX_DEVICES) {
        fprintf(stderr, "usage: %s PORT PASSWORD ROUNDS HOST:CHANNELS ...\n", argv[0]);
        return 2;
    }
    port = atoi(argv[1]);
    password = argv[2];
    rounds = atoi(argv[3]);
    for (int i = 4; i < argc; ++i) {
        struct device* d = &devices[device_count++];
        const char* colon = strchr(argv[i], ':');
        snprintf(d->host, sizeof d->host, "%.*s", colon != NULL ? (int)(colon - argv[i]) : 0, argv[i]);
        d->channels = colon != NULL ? atoi(colon + 1) : -1;
    }
    pthread_mutex_init(&seen.mutex, NULL);
    pthread_cond_init(&seen.changed, NULL);
    ULVR_InitParam init;
    memset(&init, 0, sizeof init);
    init.pfnCallback = on_login_result;
    init.pUserData = &seen;
    expect(ULVR_Init(&init) == 0, "ULVR_Init returns 0", 0);

    for (int i = 0; i < device_count; ++i)
        pthread_create(&devices[i].thread, NULL, log_in_rounds, &devices[i]);
    for (int i = 0; i < device_count; ++i)
        pthread_join(devices[i].thread, NULL);
    expect(ULVR_UnInit() >= 0, "ULVR_UnInit", 0);

    /* Every login of the callback's was read at its answer and at its state; the blocking ones at
       their state as well. */
    const int logins = device_count * rounds;
    if (in_callback.wrong != 0 || in_callback.answers != logins || in_callback.states != 3 * logins + device_count ||
        in_callback.lost < logins)
        failed("the callback read %d login answers (%d expected), %d logged-in states (%d expected) and %d lost "
               "sessions (%d at least expected), %d of them before the login or its loss was stored%s%s",
               in_callback.answers, logins, in_callback.states, 3 * logins + device_count, in_callback.lost, logins,
               in_callback.wrong, in_callback.wrong != 0 ? "; the first " : "", in_callback.first);
    fprintf(stderr, "%d logins of each kind on %d devices, %d failures\n", logins, device_count, failures);
    return failures == 0 ? 0 : 1;
}
