/* A program of the SDK's users, in C, that plays back and downloads a recording of a simulated
   device: it logs in, plays the recording back by time as parsed frames until the device ends it
   and checks the key frames' dates, stops the playback, then downloads the same recording by name
   as raw blocks that must add up to the device's recording; the download ends by itself.
   Usage: customer_playback HOST PORT PASSWORD RECORDING_BYTES */
#include "UlvarSDK.h"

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
    int ended;
    int pictures;
    int keys;
    int bad_keys;
    long long raw_bytes;
    int bad_blocks;
} seen = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, -1, 0, 0, 0, 0, 0, 0, 0};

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
    (void)hObject, (void)pUserData;
    pthread_mutex_lock(&seen.mutex);
    if (nType == ULVR_MEDIA_PARSED_FRAME) {
        const ULVR_MediaFrameInfo* info = (const ULVR_MediaFrameInfo*)pInfo;
        if (info->nType == 1) {
            ++seen.pictures;
            if (info->nSubType == 0) {
                /* one key frame every 10 s from 2024-01-05 10:00:00 */
                seen.bad_keys += info->nYear == 2024 && info->nMonth == 1 && info->nDay == 5 && info->nHour == 10 &&
                        info->nMinute == 0 && info->nSecond == 10 * seen.keys
                    ? 0
                    : 1;
                ++seen.keys;
            }
        }
    } else if (nType == ULVR_MSG_MEDIA_DOWNLOAD) {
        seen.raw_bytes += nParam1;
        seen.bad_blocks += pInfo == pData && pData != NULL && nParam1 > 0 && nInfoSize == 0 ? 0 : 1;
    } else if (nType == ULVR_MSG_MEDIA_PLAY_BY_TIME || nType == ULVR_MSG_MEDIA_DOWNLOAD_BY_NAME) {
        seen.opened = 1;
        seen.open_result = nParam1;
    } else if (nType == ULVR_MSG_MEDIA_STATE && nParam1 == 9) {
        ++seen.ended;
    }
    pthread_cond_broadcast(&seen.changed);
    pthread_mutex_unlock(&seen.mutex);
}

/* Waits until *value reaches at least target, 30 s at most; whether it did. */
static int wait_for(const int* int_value, const long long* long_value, long long target)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 30;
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
    return now >= target;
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: customer_playback HOST PORT PASSWORD RECORDING_BYTES\n");
        return 2;
    }
    const long long recording_bytes = atoll(argv[4]);
    const ULVR_InitParam init = {0, on_result, NULL};
    expect(ULVR_Init(&init) == 0, "init", 0);
    ULVR_LoginParam login;
    memset(&login, 0, sizeof login);
    snprintf(login.szHost, sizeof login.szHost, "%s", argv[1]);
    login.nPort = atoi(argv[2]);
    snprintf(login.szUser, sizeof login.szUser, "admin");
    snprintf(login.szPassword, sizeof login.szPassword, "%s", argv[3]);
    const int32_t device = ULVR_DevLogin(&login, 10000, 1);
    expect(device > 0, "login handle", device);
    expect(wait_for(&seen.logged_in, NULL, 1), "logged in", seen.logged_in);

    ULVR_RecordPlayParam record;
    memset(&record, 0, sizeof record);
    record.nChannel = 2;
    snprintf(record.szStartTime, sizeof record.szStartTime, "2024-01-05 10:00:00");
    record.nParseFlag = 1;
    record.pfnCallback = on_media;
    record.pUserData = &seen;
    const int32_t playback = ULVR_MediaRecordPlay(device, &record, 7, 10000);
    expect(playback > 0, "playback handle", playback);
    expect(wait_for(&seen.opened, NULL, 1) && seen.open_result == 0, "open answered with 0", seen.open_result);
    expect(wait_for(&seen.ended, NULL, 1), "the device ended the playback", seen.ended);
    expect(wait_for(&seen.keys, NULL, 5), "every key frame", seen.keys);
    expect(ULVR_MediaStop(playback) == 0, "stop", 0);
    pthread_mutex_lock(&seen.mutex);
    expect(seen.keys == 5, "each key frame once", seen.keys);
    expect(seen.bad_keys == 0, "key frames carry their dates", seen.bad_keys);
    expect(seen.pictures >= 49 && seen.pictures <= 50, "the pictures of the recording", seen.pictures);
    seen.opened = 0;
    seen.ended = 0;
    pthread_mutex_unlock(&seen.mutex);

    record.nParseFlag = 0;
    snprintf(record.szFileName, sizeof record.szFileName, "/idea0/2024-01-05/002/10.00.00-10.00.49.h264");
    const int32_t download = ULVR_MediaRecordDownloadByName(device, &record, 8, 10000);
    expect(download > 0, "download handle", download);
    expect(wait_for(&seen.ended, NULL, 1), "the download ended", seen.ended);
    expect(wait_for(NULL, &seen.raw_bytes, recording_bytes), "the whole recording", seen.raw_bytes);
    pthread_mutex_lock(&seen.mutex);
    expect(seen.open_result == 0, "download opened with 0", seen.open_result);
    expect(seen.raw_bytes == recording_bytes, "every byte once", seen.raw_bytes);
    expect(seen.bad_blocks == 0, "blocks point at their own bytes", seen.bad_blocks);
    pthread_mutex_unlock(&seen.mutex);
    expect(ULVR_MediaStop(download) == 0, "stop of a download that ended", 0);

    ULVR_DevLogout(device);
    ULVR_UnInit();
    printf("%s\n", failures == 0 ? "customer_playback: all passed" : "customer_playback: FAILED");
    return failures == 0 ? 0 : 1;
}
