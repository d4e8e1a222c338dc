/* A program of the SDK's users, in C, that watches live video of a simulated device: it logs in,
   opens a live session with parsed frames and checks every frame's descriptor, then a session of
   raw blocks that must add up to the device's stream, and stops both. Media callbacks come on the
   library's threads; this program waits for them with a mutex and a condition variable. A session
   is stopped only once all it must deliver has come: the units behind the last one awaited may
   still be on their way when that one arrives. All of it must come on the session's first link:
   should the stop come only after 20 s without data (a busy machine), the library's watchdog has
   ended that link and starts the stream over on a new one, and nothing of that one is counted.
   Usage: customer_media HOST PORT PASSWORD PICTURES AUDIO STREAM_BYTES
   (PICTURES, AUDIO: the pictures and audio units a live session delivers; STREAM_BYTES: the size
   of the device's stream) */
#include "UlvarSDK.h"
#include "customer_devsim.h"
#include "customer_waits.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static struct {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int logged_in;
    int open_result;
    int opened;
    int streaming;
    int pictures;
    int audio;
    long long raw_bytes;
    long long last_position;
    int bad_descriptors;
    int bad_blocks;
} seen = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0};

/* Each session's user data, under seen.mutex: whether its stop was asked, and whether its first link
   ended before that (state 2 while streaming). */
static struct link {
    int stopping;
    int ended;
} links[2];

static int failures;

static void expect(int good, const char* what, long long got)
{
    if (!good) {
        fprintf(stderr, "FAILED: %s (got %lld)\n", what, got);
        ++failures;
    }
}

static int32_t on_result(int32_t hObject, int32_t nMsgId, int32_t nParam1, int32_t nParam2, int32_t nParam3,
                         const char* szString, void* pData, int32_t nSeq, void* pUserData)
{
    (void)hObject, (void)nParam2, (void)nParam3, (void)szString, (void)pData, (void)nSeq, (void)pUserData;
    if (nMsgId == ULVR_MSG_DEV_STATE && nParam1 == 6) {
        pthread_mutex_lock(&seen.mutex);
        seen.logged_in = 1;
        pthread_cond_broadcast(&seen.changed);
        pthread_mutex_unlock(&seen.mutex);
    }
    return 0;
}

static void on_media(int32_t hObject, char* pData, int32_t nParam1, int32_t nType, void* pInfo, int32_t nInfoSize,
                     void* pUserData)
{
    (void)hObject;
    struct link* link = (struct link*)pUserData;
    pthread_mutex_lock(&seen.mutex);
    if (link != &links[0] && link != &links[1]) {
        ++seen.bad_blocks;
    } else if (link->ended) {
        /* the watchdog's next link */
    } else if (nType == ULVR_MSG_MEDIA_STATE && nParam1 == 2) {
        link->ended = !link->stopping;
    } else if (nType == ULVR_MEDIA_PARSED_FRAME) {
        const ULVR_MediaFrameInfo* info = (const ULVR_MediaFrameInfo*)pInfo;
        const unsigned char* frame = (const unsigned char*)pData;
        const int good = nInfoSize == (int32_t)sizeof *info && info->pFrame == frame && info->nFrameLen == nParam1 &&
            info->pPayload > frame && info->pPayload + info->nPayloadLen == frame + info->nFrameLen && frame[0] == 0 &&
            frame[1] == 0 && frame[2] == 1 && info->nPosition > seen.last_position;
        seen.bad_descriptors += good ? 0 : 1;
        seen.last_position = info->nPosition;
        if (info->nType == 1) {
            ++seen.pictures;
            seen.bad_descriptors += info->nWidth == 320 && info->nHeight == 240 && info->nCodec == 2 ? 0 : 1;
        } else if (info->nType == 2) {
            ++seen.audio;
        }
    } else if (nType == ULVR_MSG_MEDIA_LIVE) {
        seen.raw_bytes += nParam1;
        seen.bad_blocks += pInfo == pData && pData != NULL && nParam1 > 0 && nInfoSize == 0 ? 0 : 1;
    } else if (nType == ULVR_MSG_MEDIA_REAL_PLAY) {
        seen.opened = 1;
        seen.open_result = nParam1;
    } else if (nType == ULVR_MSG_MEDIA_STATE && nParam1 == 8) {
        ++seen.streaming;
    }
    pthread_cond_broadcast(&seen.changed);
    pthread_mutex_unlock(&seen.mutex);
}

/* Waits until *value reaches at least target, a minute at most; a failure when it does not, with
   the value it reached. The callbacks may still change the value: it is read under their lock only. */
static void expect_reaches(const int* int_value, const long long* long_value, long long target, const char* what)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ANSWER_S;
    pthread_mutex_lock(&seen.mutex);
    for (;;) {
        const long long now = int_value != NULL ? *int_value : *long_value;
        if (now >= target)
            break;
        if (pthread_cond_timedwait(&seen.changed, &seen.mutex, &until) != 0)
            break;
    }
    const long long now = int_value != NULL ? *int_value : *long_value;
    pthread_mutex_unlock(&seen.mutex);
    expect(now >= target, what, now);
}

int main(int argc, char** argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: customer_media HOST PORT PASSWORD PICTURES AUDIO STREAM_BYTES\n");
        return 2;
    }
    const int pictures = atoi(argv[4]);
    const int audio = atoi(argv[5]);
    const long long stream_bytes = atoll(argv[6]);
    const ULVR_InitParam init = {0, on_result, NULL};
    expect(ULVR_Init(&init) == 0, "init", 0);
    ULVR_LoginParam login = login_param(argv[1], atoi(argv[2]), argv[3]);
    const int32_t device = ULVR_DevLogin(&login, ANSWER_MS, 1);
    expect(device > 0, "login handle", device);
    expect_reaches(&seen.logged_in, NULL, 1, "logged in");

    ULVR_RealPlayParam live;
    memset(&live, 0, sizeof live);
    live.nParseFlag = 1;
    live.pfnCallback = on_media;
    live.pUserData = &links[0];
    const int32_t parsed = ULVR_MediaRealPlay(device, &live, 7, ANSWER_MS);
    expect(parsed > 0, "live session handle", parsed);
    expect_reaches(&seen.opened, NULL, 1, "open answered");
    expect_reaches(&seen.pictures, NULL, pictures, "every picture");
    expect_reaches(&seen.audio, NULL, audio, "every audio unit");
    pthread_mutex_lock(&seen.mutex);
    links[0].stopping = 1;
    pthread_mutex_unlock(&seen.mutex);
    expect(ULVR_MediaStop(parsed) == 0, "stop", 0);
    pthread_mutex_lock(&seen.mutex);
    expect(seen.open_result == 0, "open answered with 0", seen.open_result);
    expect(seen.pictures == pictures, "each picture once", seen.pictures);
    expect(seen.audio == audio, "each audio unit once", seen.audio);
    expect(seen.streaming == 1, "one start of streaming", seen.streaming);
    expect(seen.bad_descriptors == 0, "descriptors agree with their frames", seen.bad_descriptors);
    pthread_mutex_unlock(&seen.mutex);

    live.nParseFlag = 0;
    live.nChannel = 1;
    live.pUserData = &links[1];
    const int32_t raw = ULVR_MediaRealPlay(device, &live, 8, ANSWER_MS);
    expect(raw > 0, "raw session handle", raw);
    expect_reaches(NULL, &seen.raw_bytes, stream_bytes, "the whole stream in raw blocks");
    pthread_mutex_lock(&seen.mutex);
    links[1].stopping = 1;
    pthread_mutex_unlock(&seen.mutex);
    expect(ULVR_MediaStopAsyn(raw) == 0, "asynchronous stop", 0);
    pthread_mutex_lock(&seen.mutex);
    expect(seen.raw_bytes == stream_bytes, "every byte once", seen.raw_bytes);
    expect(seen.bad_blocks == 0, "blocks point at their own bytes", seen.bad_blocks);
    pthread_mutex_unlock(&seen.mutex);

    ULVR_DevLogout(device);
    ULVR_UnInit();
    printf("%s\n", failures == 0 ? "customer_media: all passed" : "customer_media: FAILED");
    return failures == 0 ? 0 : 1;
}
