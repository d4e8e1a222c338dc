/* A program of the SDK's users, in C, that plays back and downloads a recording of a simulated
   device: it logs in, plays the recording back by time as parsed frames until the device ends it
   and checks the key frames' dates, stops the playback, then downloads the same recording by name
   as raw blocks that must add up to the device's recording; the download ends by itself. A stop
   of a download answers 0 whichever came first, its own end or the stop: once after the end has
   destroyed it, and on a second device that goes silent after STALL_BYTES of the recording, before
   its end can come.
   Usage: customer_playback HOST PORT PASSWORD RECORDING_BYTES STALL_HOST STALL_BYTES */
#include "customer_devsim.h"
#include "customer_results.h"

#include <stdlib.h>
#include <time.h>

/* An attribute of the caller's own that a session carries while it lives. */
#define LIVE_MARK 7001

/* What the media callbacks saw; its own lock, apart from the result recorder's. */
static struct {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int open_result;
    int opened;
    int ended;
    int pictures;
    int keys;
    int bad_keys;
    long long raw_bytes;
    int bad_blocks;
} media = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, -1, 0, 0, 0, 0, 0, 0, 0};

static void on_media(int32_t hObject, char* pData, int32_t nParam1, int32_t nType, void* pInfo, int32_t nInfoSize,
                     void* pUserData)
{
    (void)hObject, (void)pUserData;
    pthread_mutex_lock(&media.mutex);
    if (nType == ULVR_MEDIA_PARSED_FRAME) {
        const ULVR_MediaFrameInfo* info = (const ULVR_MediaFrameInfo*)pInfo;
        if (info->nType == 1) {
            ++media.pictures;
            if (info->nSubType == 0) {
                /* one key frame every 10 s from 2024-01-05 10:00:00 */
                media.bad_keys += info->nYear == 2024 && info->nMonth == 1 && info->nDay == 5 && info->nHour == 10 &&
                        info->nMinute == 0 && info->nSecond == 10 * media.keys
                    ? 0
                    : 1;
                ++media.keys;
            }
        }
    } else if (nType == ULVR_MSG_MEDIA_DOWNLOAD) {
        media.raw_bytes += nParam1;
        media.bad_blocks += pInfo == pData && pData != NULL && nParam1 > 0 && nInfoSize == 0 ? 0 : 1;
    } else if (nType == ULVR_MSG_MEDIA_PLAY_BY_TIME || nType == ULVR_MSG_MEDIA_DOWNLOAD_BY_NAME) {
        media.opened = 1;
        media.open_result = nParam1;
    } else if (nType == ULVR_MSG_MEDIA_STATE && nParam1 == 9) {
        ++media.ended;
    }
    pthread_cond_broadcast(&media.changed);
    pthread_mutex_unlock(&media.mutex);
}

/* Waits until a count of the media callbacks reaches at least target, a minute at most; a failure
   when it does not, with the count it reached. The callbacks may still change the count: it is read
   under their lock only. */
static void expect_reaches(long long (*count)(void), long long target, const char* what)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ANSWER_S;
    pthread_mutex_lock(&media.mutex);
    long long reached = count();
    while (reached < target && pthread_cond_timedwait(&media.changed, &media.mutex, &until) == 0)
        reached = count();
    pthread_mutex_unlock(&media.mutex);
    expect(reached >= target, what, (long)reached);
}

static long long opened(void)
{
    return media.opened;
}

static long long ended(void)
{
    return media.ended;
}

static long long keys(void)
{
    return media.keys;
}

static long long raw_bytes(void)
{
    return media.raw_bytes;
}

/* Marks a session while it lives: a dead handle keeps no attribute. */
static void mark(int32_t session)
{
    ULVR_SetObjIntAttr(session, LIVE_MARK, 1);
}

static int alive(int32_t session)
{
    return ULVR_GetObjIntAttr(session, LIVE_MARK, 0) == 1;
}

/* Whether the session's own end has destroyed it, looked at every millisecond for a minute at most. */
static int gone(int32_t session)
{
    const struct timespec millisecond = {0, 1000000};
    for (int looks = 0; looks < ANSWER_MS && alive(session); ++looks)
        nanosleep(&millisecond, NULL);
    return !alive(session);
}

int main(int argc, char** argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: customer_playback HOST PORT PASSWORD RECORDING_BYTES STALL_HOST STALL_BYTES\n");
        return 2;
    }
    const long long recording_bytes = atoll(argv[4]);
    const long long stall_bytes = atoll(argv[6]);
    start_library();
    const int32_t device = logged_in_device(argv[1], atoi(argv[2]), argv[3], 1);

    ULVR_RecordPlayParam record;
    memset(&record, 0, sizeof record);
    record.nChannel = 2;
    snprintf(record.szStartTime, sizeof record.szStartTime, "2024-01-05 10:00:00");
    record.nParseFlag = 1;
    record.pfnCallback = on_media;
    record.pUserData = &media;
    const int32_t playback = ULVR_MediaRecordPlay(device, &record, 7, ANSWER_MS);
    expect(playback > 0, "playback handle", playback);
    expect_reaches(opened, 1, "open answered");
    expect_reaches(ended, 1, "the device ended the playback");
    expect_reaches(keys, 5, "every key frame");
    expect(ULVR_MediaStop(playback) == 0, "stop", 0);
    pthread_mutex_lock(&media.mutex);
    expect(media.open_result == 0, "open answered with 0", media.open_result);
    expect(media.keys == 5, "each key frame once", media.keys);
    expect(media.bad_keys == 0, "key frames carry their dates", media.bad_keys);
    expect(media.pictures == 50, "every picture of the recording before its end", media.pictures);
    media.opened = 0;
    media.ended = 0;
    pthread_mutex_unlock(&media.mutex);

    record.nParseFlag = 0;
    snprintf(record.szFileName, sizeof record.szFileName, "/idea0/2024-01-05/002/10.00.00-10.00.49.h264");
    const int32_t download = ULVR_MediaRecordDownloadByName(device, &record, 8, ANSWER_MS);
    expect(download > 0, "download handle", download);
    mark(download);
    expect_reaches(ended, 1, "the download ended");
    expect_reaches(raw_bytes, recording_bytes, "the whole recording");
    pthread_mutex_lock(&media.mutex);
    expect(media.open_result == 0, "download opened with 0", media.open_result);
    expect(media.raw_bytes == recording_bytes, "every byte once", media.raw_bytes);
    expect(media.bad_blocks == 0, "blocks point at their own bytes", media.bad_blocks);
    pthread_mutex_unlock(&media.mutex);

    /* The end first: the stop comes once the download's own end has destroyed it. */
    expect(gone(download), "the download that ended is gone", 0);
    expect(ULVR_MediaStop(download) == 0, "stop of a download that ended", 0);
    expect(ULVR_MediaStop(download) == 0, "a second stop of it", 0);
    ULVR_DevLogout(device);

    /* The stop first: the device holds the rest of the recording back, so the download cannot end
       before the stop does. */
    const int32_t stalling = logged_in_device(argv[5], atoi(argv[2]), argv[3], 2);
    pthread_mutex_lock(&media.mutex);
    media.opened = 0;
    media.ended = 0;
    media.raw_bytes = 0;
    pthread_mutex_unlock(&media.mutex);
    const int32_t held = ULVR_MediaRecordDownloadByName(stalling, &record, 9, ANSWER_MS);
    expect(held > 0, "download handle", held);
    mark(held);
    expect_reaches(raw_bytes, stall_bytes, "the recording up to where the device holds it");
    expect(alive(held), "the held download lives", 0);
    expect(ULVR_MediaStop(held) == 0, "stop of a download before its end", 0);
    expect(!alive(held), "the stop ends the held download", 0);
    expect(ULVR_MediaStop(held) == 0, "a second stop of it", 0);
    pthread_mutex_lock(&media.mutex);
    expect(media.ended == 0, "no end of the held download", media.ended);
    expect(media.raw_bytes == stall_bytes, "the bytes up to the hold, once", media.raw_bytes);
    pthread_mutex_unlock(&media.mutex);

    ULVR_DevLogout(stalling);
    ULVR_UnInit();
    printf("%s\n", failures == 0 ? "customer_playback: all passed" : "customer_playback: FAILED");
    return failures == 0 ? 0 : 1;
}
