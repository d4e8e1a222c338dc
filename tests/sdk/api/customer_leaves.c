/* A careless program of the SDK's users, in C, that stops the library with everything still open:
   a logged-in device with a live session and a playback on their media links, and the registration
   server with the connection of a device that registered there. The stop frees it all and answers
   1 (the caller left objects); the library's last pass finds nothing left behind ("Not Destory" on
   standard output, where the library prints it) and, under LeakSanitizer, nothing leaks.
   Usage: customer_leaves HOST PORT PASSWORD CONTROL_PORT */
#include "customer_devsim.h"
#include "customer_results.h"

#include <stdlib.h>

/* The open answers of the two sessions; their own lock, apart from the result recorder's. */
static struct {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int opened;
    int failed;
} media = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0};

static void on_media(int32_t hObject, char* pData, int32_t nParam1, int32_t nType, void* pInfo, int32_t nInfoSize,
                     void* pUserData)
{
    (void)hObject, (void)pData, (void)pInfo, (void)nInfoSize, (void)pUserData;
    if (nType != ULVR_MSG_MEDIA_REAL_PLAY && nType != ULVR_MSG_MEDIA_PLAY_BY_TIME)
        return;
    pthread_mutex_lock(&media.mutex);
    ++media.opened;
    media.failed += nParam1 == 0 ? 0 : 1;
    pthread_cond_broadcast(&media.changed);
    pthread_mutex_unlock(&media.mutex);
}

/* Whether both sessions were answered. */
static int both_opened(void)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ANSWER_S;
    pthread_mutex_lock(&media.mutex);
    while (media.opened < 2 && pthread_cond_timedwait(&media.changed, &media.mutex, &until) == 0) {
    }
    const int opened = media.opened >= 2;
    pthread_mutex_unlock(&media.mutex);
    return opened;
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: customer_leaves HOST PORT PASSWORD CONTROL_PORT\n");
        return 2;
    }
    const int control_port = atoi(argv[4]);
    start_library();
    const int32_t device = logged_in_device(argv[1], atoi(argv[2]), argv[3], 1);

    /* Each session on a media link of its own kind: the live stream's link and the device's
       playback connection. */
    ULVR_RealPlayParam live;
    memset(&live, 0, sizeof live);
    live.nParseFlag = 1;
    live.pfnCallback = on_media;
    expect(ULVR_MediaRealPlay(device, &live, 2, ANSWER_MS) > 0, "live session handle", 0);
    ULVR_RecordPlayParam record;
    memset(&record, 0, sizeof record);
    snprintf(record.szStartTime, sizeof record.szStartTime, "2026-12-01 10:00:00");
    record.pfnCallback = on_media;
    expect(ULVR_MediaRecordPlay(device, &record, 3, ANSWER_MS) > 0, "playback handle", 0);
    expect(both_opened() && media.failed == 0, "both sessions opened with 0", media.failed);

    struct result r;
    expect(server_with_registered(control_port, "dev", "left-das", &r) > 0, "the server with a connection", 0);

    const int32_t stopped = ULVR_UnInit();
    expect(stopped == 1, "ULVR_UnInit with objects left returns 1", stopped);
    printf("%s\n", failures == 0 ? "customer_leaves: all passed" : "customer_leaves: FAILED");
    return failures == 0 ? 0 : 1;
}
