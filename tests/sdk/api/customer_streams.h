/* What the C media programs of the SDK's users share: a stream file's bytes, the length of a frame
   stream's unit, the open of a media session of each kind on a device of devsim (its recordings
   asked for from 2024-01-05 10:00:00, or by the one name devsim answers), and the lock the media
   callbacks record under with the wait for what they record. Included by one program each, after
   customer_devsim.h. */
#ifndef CUSTOMER_STREAMS_H
#define CUSTOMER_STREAMS_H

#include "UlvarSDK.h"
#include "customer_waits.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The cases of the command line after its password, each read by read(text, index): their count,
   or -1 (said on standard error) when there are none, more than most, or one that cannot be read. */
static inline int read_cases(int argc, char** argv, int most, int (*read)(const char*, int), const char* usage)
{
    if (argc < 3 || argc - 2 > most) {
        fprintf(stderr, "usage: %s\n", usage);
        return -1;
    }
    for (int i = 0; i < argc - 2; ++i) {
        if (!read(argv[i + 2], i)) {
            fprintf(stderr, "FAILED: case %s cannot be read\n", argv[i + 2]);
            return -1;
        }
    }
    return argc - 2;
}

/* The media callbacks record under the mutex and signal each report. */
static struct {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
} media = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};

/* Waits, seconds at most, until done(item) holds under the media mutex; whether it did. */
static inline int wait_media(int (*done)(const void*), const void* item, int seconds)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&media.mutex);
    int held = done(item);
    while (!held && pthread_cond_timedwait(&media.changed, &media.mutex, &until) == 0)
        held = done(item);
    pthread_mutex_unlock(&media.mutex);
    return held;
}

/* The file's bytes (malloc'ed; *size their count), or NULL when it cannot be read or is empty. */
static inline unsigned char* read_file(const char* path, long* size)
{
    FILE* f = fopen(path, "rb");
    unsigned char* bytes = NULL;
    *size = 0;
    if (f != NULL && fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        bytes = (unsigned char*)malloc((size_t)*size);
        if (bytes != NULL && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
            free(bytes);
            bytes = NULL;
        }
    }
    if (f != NULL)
        fclose(f);
    return bytes;
}

/* The length of the stream's unit at at (its header and payload), or 0 where none fits. */
static inline long unit_length(const unsigned char* stream, long size, long at)
{
    if (at + 8 > size || stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1)
        return 0;
    const unsigned char* u = stream + at;
    long header = 8, length = 0;
    switch (u[3]) {
    case 0xFC:
    case 0xFE:
    case 0xED:
        header = 16, length = at + 16 <= size ? (u[12] | u[13] << 8 | (long)u[14] << 16) : 0;
        break;
    case 0xEC:
    case 0xEE:
        header = 24, length = at + 24 <= size ? (u[20] | u[21] << 8 | (long)u[22] << 16) : 0;
        break;
    case 0xEA:
        header = 16, length = at + 16 <= size ? (u[14] | u[15] << 8) : 0;
        break;
    case 0xFA:
    case 0xF9:
        length = u[6] | u[7] << 8;
        break;
    default:
        length = u[4] | u[5] << 8 | (long)u[6] << 16;
    }
    return at + header + length <= size ? header + length : 0;
}

/* Opens a session of the kind (live, face, play (by time), play_by_name, download (by name) or
   download_by_time) on the device, its reports to the callback with user; the handle or the code. */
static inline int32_t open_media_session(int32_t device, const char* kind, int parse, ULVR_MediaCallback callback,
                                         void* user, int32_t seq)
{
    if (strcmp(kind, "live") == 0) {
        ULVR_RealPlayParam live;
        memset(&live, 0, sizeof live);
        live.nParseFlag = parse;
        live.pfnCallback = callback;
        live.pUserData = user;
        return ULVR_MediaRealPlay(device, &live, seq, ANSWER_MS);
    }
    if (strcmp(kind, "face") == 0) {
        ULVR_FaceImageParam face;
        memset(&face, 0, sizeof face);
        face.nImageTypeMask = 3;
        snprintf(face.szIntelType, sizeof face.szIntelType, "Face");
        face.pfnCallback = callback;
        face.pUserData = user;
        return ULVR_MediaGetFaceImage(device, &face, seq, ANSWER_MS);
    }
    ULVR_RecordPlayParam record;
    memset(&record, 0, sizeof record);
    snprintf(record.szStartTime, sizeof record.szStartTime, "2024-01-05 10:00:00");
    snprintf(record.szFileName, sizeof record.szFileName, "/idea0/2024-01-05/001/10.00.00-10.00.49.h264");
    record.nParseFlag = parse;
    record.pfnCallback = callback;
    record.pUserData = user;
    if (strcmp(kind, "play") == 0)
        return ULVR_MediaRecordPlay(device, &record, seq, ANSWER_MS);
    if (strcmp(kind, "play_by_name") == 0)
        return ULVR_MediaRecordPlayByName(device, &record, seq, ANSWER_MS);
    if (strcmp(kind, "download_by_time") == 0)
        return ULVR_MediaRecordDownload(device, &record, seq, ANSWER_MS);
    return ULVR_MediaRecordDownloadByName(device, &record, seq, ANSWER_MS);
}

#endif
