/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so: a logout is final. Once ULVR_DevLogout has returned, no state message
   (ULVR_MSG_DEV_STATE) of that device reaches the callback, whatever its session did just before or
   does while the device ends; and a state message that does reach the callback finds its device
   there (its host is read at it).
   - lost: the device restarts and stays away; the loss waits for the callback (held at another
     message meanwhile) when the caller logs out;
   - lost and back: the device restarts and is back at once; the loss and the new login wait;
   - logging in: the state of a login under way waits;
   - from the callback: the caller logs out inside the callback, at the loss itself, while the
     library connects again;
   - at the loss, many times on several devices at once: the caller logs out the moment the device
     has answered its restart, as the device closes the link, so that the link's end races the
     logout.
   Usage: customer_logouts PORT PASSWORD ROUNDS LOST_HOST BACK_HOST LOGIN_HOST INSIDE_HOST RACE_HOST ... */
#define MAX_RESULTS 4096
#include "customer_devsim.h"
#include "customer_results.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_RACERS 8
#define HOLD_SEQ 7001
#define MARK_SEQ 7002
#define SYSTEM_INFO 1020

static int port;
static const char* password;
static int rounds;

/* Under the recorder's mutex. */
static struct {
    int holding; /* the callback waits at the hold's answer */
    int released;
} hold;
static struct {
    int32_t device; /* the callback logs it out at its loss */
    int after; /* the results recorded when that logout had returned; -1 before */
} inside = {0, -1};

static int32_t on_logout_result(int32_t hObject, int32_t nMsgId, int32_t nParam1, int32_t nParam2, int32_t nParam3,
                                const char* szString, void* pData, int32_t nSeq, void* pUserData)
{
    if (nMsgId == ULVR_MSG_DEV_STATE) {
        char host[64];
        ULVR_GetObjStrAttr(hObject, ULVR_ATTR_DEV_HOST, host, sizeof host);
        if (host[0] == '\0')
            failed("state %d (error %d) of device %d reaches the callback with the device gone", nParam1, nParam2,
                   hObject);
    }
    on_result(hObject, nMsgId, nParam1, nParam2, nParam3, szString, pData, nSeq, pUserData);
    pthread_mutex_lock(&seen.mutex);
    if (nMsgId == ULVR_MSG_GET_SYS_CONFIG && nSeq == HOLD_SEQ) {
        hold.holding = 1;
        pthread_cond_broadcast(&seen.changed);
        while (!hold.released)
            pthread_cond_wait(&seen.changed, &seen.mutex);
        hold.holding = 0;
        hold.released = 0;
    }
    const int mine = nMsgId == ULVR_MSG_DEV_STATE && nParam1 == ULVR_DEV_STATE_LOST && hObject == inside.device;
    pthread_mutex_unlock(&seen.mutex);
    if (mine) {
        ULVR_DevLogout(hObject);
        pthread_mutex_lock(&seen.mutex);
        inside.device = 0;
        inside.after = seen.count;
        pthread_cond_broadcast(&seen.changed);
        pthread_mutex_unlock(&seen.mutex);
    }
    return 0;
}

/* Holds the callback at a message of its own (the answer to a request to no device) until
   release_callback: every result after it waits for the callback meanwhile. Whether it holds. */
static int hold_callback(void)
{
    ULVR_DevGetSysConfig(0, "SystemInfo", HOLD_SEQ, 1000, SYSTEM_INFO);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ANSWER_S;
    pthread_mutex_lock(&seen.mutex);
    while (!hold.holding && pthread_cond_timedwait(&seen.changed, &seen.mutex, &until) == 0)
        ;
    const int holding = hold.holding;
    /* Should the answer come after all, it passes. */
    hold.released = !holding;
    pthread_mutex_unlock(&seen.mutex);
    if (!holding)
        failed("the callback is not held at the answer to a request to no device");
    return holding;
}

static void release_callback(void)
{
    pthread_mutex_lock(&seen.mutex);
    hold.released = 1;
    pthread_cond_broadcast(&seen.changed);
    pthread_mutex_unlock(&seen.mutex);
}

/* Logs out, and the results recorded when the logout had returned. */
static int log_out(int32_t device)
{
    ULVR_DevLogout(device);
    return result_count();
}

/* Whether the device's session id comes to pass the test (read every millisecond: the callback,
   held, cannot tell). */
static int session_comes(int32_t device, int (*test)(int32_t session, int32_t before), int32_t before)
{
    struct timespec start, now, pause = {0, 1000000};
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        if (test(ULVR_GetObjIntAttr(device, ULVR_ATTR_DEV_SESSION_ID, -1), before))
            return 1;
        nanosleep(&pause, NULL);
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec - start.tv_sec < ANSWER_S);
    return 0;
}

static int ended(int32_t session, int32_t before)
{
    (void)before;
    return session == 0;
}

/* A session of its own: neither none nor the one before. */
static int begun(int32_t session, int32_t before)
{
    return session != 0 && session != -1 && session != before;
}

/* The device logged in with the blocking login and its logged-in state heard; its session id. */
static int32_t logged_in(const char* host, int32_t* session)
{
    ULVR_LoginParam login = login_param(host, port, password);
    const int start = result_count();
    const int32_t device = ULVR_DevLoginSyn(&login, ANSWER_MS);
    struct result r;
    if (device <= 0 || !wait_for(start, ULVR_MSG_DEV_STATE, device, ULVR_DEV_STATE_LOGGED_IN, ANSWER_S, &r)) {
        failed("%s: login returns %d and no logged-in state follows", host, device);
        return 0;
    }
    *session = ULVR_GetObjIntAttr(device, ULVR_ATTR_DEV_SESSION_ID, -1);
    return device;
}

static int restart(int32_t device)
{
    static const char reboot[] = "{\"Action\": \"Reboot\"}";
    return ULVR_DevSetSysConfigSyn(device, "OPMachine", reboot, (int32_t)sizeof reboot, NULL, NULL, ANSWER_MS, 1450);
}

/* How many results from index from up to (not including) to are the device's state messages. */
static int states_between(int32_t device, int from, int to, char* said, size_t size)
{
    int states = 0;
    pthread_mutex_lock(&seen.mutex);
    for (int i = from; i < to && i < seen.count; ++i) {
        const struct result* s = &seen.results[i];
        if (s->id == ULVR_MSG_DEV_STATE && s->object == device && states++ == 0 && said != NULL)
            snprintf(said, size, "state %d, error %d", s->param1, s->param2);
    }
    pthread_mutex_unlock(&seen.mutex);
    return states;
}

/* Whether a state message of the device reached the callback after the logout that had returned
   when after results were recorded; said as a failure. A request to the gone device is answered
   through the callback behind whatever the device sent before its logout returned. */
static int state_after_logout(const char* what, int32_t device, int after)
{
    if (ULVR_DevGetSysConfig(device, "SystemInfo", MARK_SEQ, 1000, SYSTEM_INFO) != ULVR_EE_OBJ_NOT_EXIST)
        failed("%s: device %d is still there after its logout", what, device);
    struct result r;
    if (!wait_for(after, ULVR_MSG_GET_SYS_CONFIG, device, ULVR_EE_OBJ_NOT_EXIST, ANSWER_S, &r)) {
        failed("%s: the request to the gone device %d is not answered", what, device);
        return 1;
    }
    char said[128] = "";
    const int states = states_between(device, after, result_count(), said, sizeof said);
    if (states > 0)
        failed("%s: %d state messages of device %d reach the callback after its logout returned, the first %s", what,
               states, device, said);
    return states > 0;
}

/* The device restarts under its session with the callback held; the caller logs out once the
   library has taken the loss in (and, when it comes back at once, the next login too). */
static void logout_while_restarting(const char* host, int back)
{
    const char* what = back ? "lost and back" : "lost";
    int32_t session = 0;
    const int32_t device = logged_in(host, &session);
    if (device <= 0 || !hold_callback())
        return;
    const int asked = restart(device);
    if (asked != 0 || !session_comes(device, back ? begun : ended, session))
        failed("%s: the restart is asked (%d) and the session is not %s", what, asked,
               back ? "logged in again" : "lost");
    const int after = log_out(device);
    release_callback();
    state_after_logout(what, device, after);
}

/* A login under way with the callback held: the caller logs out once the session is stored, its
   logged-in state waiting for the callback. */
static void logout_while_logging_in(const char* host)
{
    if (!hold_callback())
        return;
    ULVR_LoginParam login = login_param(host, port, password);
    const int32_t device = ULVR_DevLogin(&login, ANSWER_MS, 1);
    if (device <= 0 || !session_comes(device, begun, 0))
        failed("logging in: the login returns %d and no session follows", device);
    const int after = device > 0 ? log_out(device) : 0;
    release_callback();
    if (device > 0)
        state_after_logout("logging in", device, after);
}

/* The callback logs the device out at its loss; the library meanwhile connects to it again. */
static void logout_inside_the_callback(const char* host)
{
    int32_t session = 0;
    const int32_t device = logged_in(host, &session);
    if (device <= 0)
        return;
    pthread_mutex_lock(&seen.mutex);
    inside.device = device;
    pthread_mutex_unlock(&seen.mutex);
    const int asked = restart(device);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ANSWER_S;
    pthread_mutex_lock(&seen.mutex);
    while (inside.after < 0 && pthread_cond_timedwait(&seen.changed, &seen.mutex, &until) == 0)
        ;
    const int after = inside.after;
    pthread_mutex_unlock(&seen.mutex);
    if (after < 0)
        failed("from the callback: the restart is asked (%d) and the loss is not heard", asked);
    else
        state_after_logout("from the callback", device, after);
}

struct racer {
    const char* host;
    pthread_t thread;
    int late; /* rounds with a state message after the logout */
    int lost_first; /* rounds whose loss reached the callback before the logout had returned */
};

/* Logs in and out over and over, each logout the moment the device has answered its restart. */
static void* race(void* argument)
{
    struct racer* racer = (struct racer*)argument;
    for (int round = 0; round < rounds; ++round) {
        int32_t session = 0;
        const int32_t device = logged_in(racer->host, &session);
        if (device <= 0)
            return NULL;
        const int start = result_count();
        const int asked = restart(device);
        const int after = log_out(device);
        if (asked != 0)
            failed("%s: restart %d is asked with %d", racer->host, round, asked);
        racer->lost_first += states_between(device, start, after, NULL, 0) > 0;
        racer->late += state_after_logout(racer->host, device, after);
    }
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc < 9 || argc - 8 > MAX_RACERS) {
        fprintf(stderr, "usage: %s PORT PASSWORD ROUNDS LOST_HOST BACK_HOST LOGIN_HOST INSIDE_HOST RACE_HOST ...\n",
                argv[0]);
        return 2;
    }
    port = atoi(argv[1]);
    password = argv[2];
    rounds = atoi(argv[3]);
    pthread_mutex_init(&seen.mutex, NULL);
    pthread_cond_init(&seen.changed, NULL);
    ULVR_InitParam init;
    memset(&init, 0, sizeof init);
    init.pfnCallback = on_logout_result;
    init.pUserData = &seen;
    expect(ULVR_Init(&init) == 0, "ULVR_Init returns 0", 0);

    logout_while_restarting(argv[4], 0);
    logout_while_restarting(argv[5], 1);
    logout_while_logging_in(argv[6]);
    logout_inside_the_callback(argv[7]);

    struct racer racers[MAX_RACERS];
    const int count = argc - 8;
    for (int i = 0; i < count; ++i) {
        memset(&racers[i], 0, sizeof racers[i]);
        racers[i].host = argv[8 + i];
        pthread_create(&racers[i].thread, NULL, race, &racers[i]);
    }
    int late = 0, lost_first = 0;
    for (int i = 0; i < count; ++i) {
        pthread_join(racers[i].thread, NULL);
        late += racers[i].late;
        lost_first += racers[i].lost_first;
    }
    expect(ULVR_UnInit() >= 0, "ULVR_UnInit", 0);
    fprintf(stderr,
            "%d logouts at the loss on %d devices: %d with the loss heard before the logout returned, %d with a "
            "state message after it; %d failures\n",
            count * rounds, count, lost_first, late, failures);
    return failures == 0 ? 0 : 1;
}
