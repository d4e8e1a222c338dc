/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so: asks the device status of a serial number and of addresses, hears the later
   change of the serial's status when the LAN search finds the device, cancels, and changes the
   device's network settings without a login. It broadcasts, so it runs only inside the network
   namespace of tools/netns-run. Usage: customer_status SERIAL ADDRESS PORT MAC PASSWORD */
#include "UlvarSDK.h"
#include "customer_waits.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_RESULTS 256

struct status_result {
    int32_t object, id, param1, param2, seq;
    char text[128];
};

static struct {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    struct status_result results[MAX_RESULTS];
    int count;
} heard;

static int failures;

static void check(int good, const char* what, long got)
{
    if (!good) {
        fprintf(stderr, "FAILED: %s (got %ld)\n", what, got);
        ++failures;
    }
}

static int32_t on_status(int32_t hObject, int32_t nMsgId, int32_t nParam1, int32_t nParam2, int32_t nParam3,
                         const char* szString, void* pData, int32_t nSeq, void* pUserData)
{
    (void)nParam3;
    (void)pData;
    pthread_mutex_lock(&heard.mutex);
    if (pUserData == &heard && heard.count < MAX_RESULTS) {
        struct status_result* r = &heard.results[heard.count++];
        r->object = hObject;
        r->id = nMsgId;
        r->param1 = nParam1;
        r->param2 = nParam2;
        r->seq = nSeq;
        snprintf(r->text, sizeof r->text, "%s", szString);
    }
    pthread_cond_broadcast(&heard.changed);
    pthread_mutex_unlock(&heard.mutex);
    return 0;
}

/* The first result with the id, the device id as its text and the sequence number, waiting up to
   seconds for it; a copy into out. 1 when found. */
static int wait_for_device(int32_t id, const char* device, int32_t seq, int seconds, struct status_result* out)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&heard.mutex);
    for (;;) {
        for (int i = 0; i < heard.count; ++i) {
            const struct status_result* r = &heard.results[i];
            if (r->id == id && r->seq == seq && strcmp(r->text, device) == 0) {
                *out = *r;
                pthread_mutex_unlock(&heard.mutex);
                return 1;
            }
        }
        if (pthread_cond_timedwait(&heard.changed, &heard.mutex, &until) != 0)
            break;
    }
    pthread_mutex_unlock(&heard.mutex);
    return 0;
}

static ULVR_DevNetCommonParam settings(const char* address, int port, const char* mac, const char* password)
{
    ULVR_DevNetCommonParam p;
    memset(&p, 0, sizeof p);
    snprintf(p.szHostName, sizeof p.szHostName, "renamed");
    p.uHostIP = inet_addr(address);
    p.uSubmask = inet_addr("255.0.0.0");
    p.nTCPPort = port;
    p.nHttpPort = 80;
    p.nTCPMaxConn = 10;
    snprintf(p.szMAC, sizeof p.szMAC, "%s", mac);
    snprintf(p.szUsername, sizeof p.szUsername, "admin");
    snprintf(p.szPassword, sizeof p.szPassword, "%s", password);
    return p;
}

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s SERIAL ADDRESS PORT MAC PASSWORD\n", argv[0]);
        return 2;
    }
    const char* netns = getenv("TAVRINE_NETNS");
    if (netns == NULL || strcmp(netns, "1") != 0) {
        fprintf(stderr, "broadcasts: run under tools/netns-run\n");
        return 77;
    }
    const char* serial = argv[1];
    const char* address = argv[2];
    const int port = atoi(argv[3]);
    const char* mac = argv[4];
    const char* password = argv[5];
    pthread_mutex_init(&heard.mutex, NULL);
    pthread_cond_init(&heard.changed, NULL);
    struct status_result r;

    const int32_t before = ULVR_GetDevServerStatus(serial, 1, 1);
    check(before == ULVR_EE_NO_CHECKER, "no status query before ULVR_Init", before);
    ULVR_CancelDevServerStatusListen(serial);

    ULVR_InitParam init;
    memset(&init, 0, sizeof init);
    init.pfnCallback = on_status;
    init.pUserData = &heard;
    check(ULVR_Init(&init) == 0, "ULVR_Init returns 0", 0);
    check(ULVR_GetDevServerStatus(NULL, 1, 1) == ULVR_EE_BAD_PARAM, "a null id list is refused", 0);

    char listening[64], closed[] = "127.0.0.1:1", ids[256];
    snprintf(listening, sizeof listening, "%s:%d", address, port);
    snprintf(ids, sizeof ids, "%s;%s;%s", serial, listening, closed);
    check(ULVR_GetDevServerStatus(ids, 31, ANSWER_S) == 0, "the status query returns 0", 0);
    /* Nothing is known of the serial yet: its answer comes once the NAT kinds (none in this build)
       have answered, before the LAN search ends. */
    if (wait_for_device(ULVR_MSG_STATUS_ANSWER, serial, 31, ANSWER_S, &r)) {
        check(r.object == -1, "the answer has no sender object", r.object);
        check((r.param1 & ~64) == 0, "the serial's answer names no kind but IP", r.param1);
    } else {
        check(0, "the serial is answered", 0);
    }
    check(wait_for_device(ULVR_MSG_STATUS_ANSWER, listening, 31, ANSWER_S, &r) && r.param1 == 64,
          "a listening address is online by IP", r.param1);
    check(wait_for_device(ULVR_MSG_STATUS_ANSWER, closed, 31, ANSWER_S, &r) && r.param1 == 0,
          "a closed port is not online", r.param1);
    /* The LAN search that the query started finds the device: its change reaches the callback. */
    if (wait_for_device(ULVR_MSG_STATUS_CHANGED, serial, 0, ANSWER_S, &r)) {
        check(r.param1 == 64 && r.param2 == 6, "the serial is online by IP", r.param1 * 100 + r.param2);
        check(r.object == -1, "the change notice has no sender object", r.object);
        /* Asked again, the serial is answered from what the search found. */
        check(ULVR_GetDevServerStatus(serial, 32, ANSWER_S) == 0, "the second query returns 0", 0);
        check(wait_for_device(ULVR_MSG_STATUS_ANSWER, serial, 32, ANSWER_S, &r) && r.param1 == 64,
              "the second answer says online by IP", r.param1);
    } else {
        check(0, "the serial's change is announced", 0);
    }
    ULVR_CancelDevServerStatusListen(serial);
    ULVR_CancelDevServerStatusListen(NULL);

    ULVR_DevNetCommonParam p = settings(address, port, mac, password);
    check(ULVR_ModifyDevIP(&p, (int32_t)sizeof p - 1, 1000) == 0, "a record of the wrong size is refused", 0);
    check(ULVR_ModifyDevIP(NULL, (int32_t)sizeof p, 1000) == 0, "a null record is refused", 0);
    const int32_t changed = ULVR_ModifyDevIP(&p, (int32_t)sizeof p, ANSWER_MS);
    check(changed > 20, "the device accepts the change: the answer's length", changed);
    ULVR_DevNetCommonParam wrong = settings(address, port, mac, "not-the-password");
    const int32_t refused = ULVR_ModifyDevIP(&wrong, (int32_t)sizeof wrong, ANSWER_MS);
    check(refused == 0, "a refused change gives 0", refused);
    ULVR_DevNetCommonParam nobody = settings(address, port, "02:00:00:00:00:99", password);
    const int32_t unanswered = ULVR_ModifyDevIP(&nobody, (int32_t)sizeof nobody, 500);
    check(unanswered == -1, "no device answers for another MAC", unanswered);

    ULVR_UnInit();
    check(ULVR_GetDevServerStatus(serial, 1, 1) == ULVR_EE_NO_CHECKER, "no status query after ULVR_UnInit", 0);
    if (failures != 0)
        return 1;
    printf("status road passed\n");
    return 0;
}
