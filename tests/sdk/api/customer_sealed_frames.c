/* A program of the SDK's users, in C, that records every parsed frame of media sessions on simulated
   devices, for a script to hold the frames of sealed media against those of the same stream in the
   clear. It opens the sessions (live, playback by time or name, download by name; parsed frames),
   one device a session, all at once, and waits for each one's end as a caller does: a live session
   until the stream's last unit that is no video has come (the video after a unit passed over may
   wait for a key frame that never comes) or its first link has ended (the caller then stops it), a
   playback until the recording ended (then stopped), a download until it ended. Only what came
   before that end counts: a live session's next link starts the stream over. It then prints, for
   each session in order, one line per frame handed on,
       frame INDEX TYPE SUBTYPE STAMP LENGTH HASH
   (HASH: FNV-1a 64 of the frame's bytes, in hex), writes the video payloads of session INDEX to
   video-INDEX.bin, and prints "session INDEX HANDLE" as it opens each one, and "frames of session
   INDEX: COUNT" and "states of session INDEX: STATE..." (the states reported, in order, the first
   32) at the end. The library logs on standard output too, and among its lines the program prints
   "end of session INDEX" as the session's end state comes and "stopped session INDEX" once its
   stop returned: the log lines before them are what the library told by then.
   Usage: customer_sealed_frames PASSWORD CASE...
   CASE: KIND,ADDRESS,FILE; KIND: live, play, play_by_name or download; FILE: the device's stream or
   recording. */
#include "customer_devsim.h"
#include "customer_results.h"
#include "customer_streams.h"

#include <stdlib.h>

#define MAX_CASES 128

struct frame {
    int type, subtype, length;
    long long stamp;
    unsigned long long hash;
};

struct session {
    char kind[16];
    char address[64];
    unsigned long long last_unit; /* hash of the stream's last unit that is no video */
    int last_length;
    FILE* video;
    int32_t device;
    int32_t handle;
    /* what the media callback saw, under media.mutex */
    struct frame* frames;
    int count, room;
    int opened, open_result;
    int ended; /* the end of its kind came: nothing after it counts */
    int read_last;
    int failed_to_store;
    int handled; /* done, and stopped where the caller stops it: main's own */
    /* the states reported, in order, for a failure to show */
    int states[32];
    int state_count;
};

static struct session sessions[MAX_CASES];

static unsigned long long fnv1a(const unsigned char* bytes, long n)
{
    unsigned long long h = 1469598103934665603ull;
    for (long i = 0; i < n; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

static void on_media(int32_t hObject, char* pData, int32_t nParam1, int32_t nType, void* pInfo, int32_t nInfoSize,
                     void* pUserData)
{
    (void)hObject, (void)nInfoSize;
    struct session* s = (struct session*)pUserData;
    pthread_mutex_lock(&media.mutex);
    const int live = strcmp(s->kind, "live") == 0;
    if (nType == ULVR_MEDIA_PARSED_FRAME && !s->ended) {
        const ULVR_MediaFrameInfo* info = (const ULVR_MediaFrameInfo*)pInfo;
        if (s->count == s->room) {
            const int room = s->room == 0 ? 1024 : 2 * s->room;
            struct frame* grown = (struct frame*)realloc(s->frames, (size_t)room * sizeof *grown);
            if (grown != NULL) {
                s->frames = grown;
                s->room = room;
            }
        }
        if (s->count < s->room) {
            struct frame* f = &s->frames[s->count++];
            f->type = info->nType;
            f->subtype = info->nSubType;
            f->length = info->nFrameLen;
            f->stamp = (long long)info->nTimeStamp;
            f->hash = fnv1a((const unsigned char*)pData, nParam1);
            if (info->nType == 1)
                fwrite(info->pPayload, 1, (size_t)info->nPayloadLen, s->video);
            s->read_last += f->length == s->last_length && f->hash == s->last_unit;
        } else {
            ++s->failed_to_store;
        }
    } else if (nType == ULVR_MSG_MEDIA_REAL_PLAY || nType == ULVR_MSG_MEDIA_PLAY_BY_TIME ||
               nType == ULVR_MSG_MEDIA_PLAY_BY_NAME || nType == ULVR_MSG_MEDIA_DOWNLOAD_BY_NAME) {
        s->open_result = nParam1;
        ++s->opened;
    } else if (nType == ULVR_MSG_MEDIA_STATE) {
        if (s->state_count < (int)(sizeof s->states / sizeof s->states[0]))
            s->states[s->state_count++] = nParam1;
        if (nParam1 == (live ? ULVR_MEDIA_STOPPED : ULVR_MEDIA_RECORDING_ENDED) && !s->ended) {
            s->ended = 1;
            /* In the output among the library's log lines: what the log told before it. */
            printf("end of session %d\n", (int)(s - sessions));
        }
    }
    pthread_cond_broadcast(&media.changed);
    pthread_mutex_unlock(&media.mutex);
}

static int session_done(const void* item)
{
    const struct session* s = (const struct session*)item;
    return s->ended || (strcmp(s->kind, "live") == 0 && s->read_last > 0);
}

/* How long the sessions may go without one of them ending. A session whose every unit is passed
   over (the flood's downloads) hands on nothing and ends only once the library has read all that
   the device sent, the slowest streams the reader has: under the thread sanitizer and beside other
   work that takes well past the minute an answer is given, so the end is given five. */
#define SESSION_END_S (5 * ANSWER_S)

static int session_count;

static int any_done(const void* item)
{
    (void)item;
    for (int i = 0; i < session_count; ++i)
        if (!sessions[i].handled && session_done(&sessions[i]))
            return 1;
    return 0;
}

static int read_case(const char* text, int index)
{
    struct session* s = &sessions[index];
    char file[512];
    if (sscanf(text, "%15[^,],%63[^,],%511s", s->kind, s->address, file) != 3)
        return 0;
    long size = 0;
    unsigned char* stream = read_file(file, &size);
    if (stream == NULL)
        return 0;
    long last = -1;
    for (long at = 0, n; (n = unit_length(stream, size, at)) > 0; at += n)
        if (stream[at + 3] == 0xFA || stream[at + 3] == 0xEA || stream[at + 3] == 0xF9)
            last = at;
    if (last >= 0) {
        s->last_length = (int)unit_length(stream, size, last);
        s->last_unit = fnv1a(stream + last, s->last_length);
    }
    free(stream);
    return last >= 0;
}

int main(int argc, char** argv)
{
    const int cases =
        read_cases(argc, argv, MAX_CASES, read_case, "customer_sealed_frames PASSWORD KIND,ADDRESS,FILE...");
    if (cases < 0)
        return 2;
    start_library_logging(4);
    for (int i = 0; i < cases; ++i)
        sessions[i].device = logged_in_device(sessions[i].address, 34567, argv[1], i + 1);
    for (int i = 0; i < cases; ++i) {
        struct session* s = &sessions[i];
        char name[32];
        snprintf(name, sizeof name, "video-%d.bin", i);
        s->video = fopen(name, "wb");
        expect(s->video != NULL, "video file", i);
        s->handle = open_media_session(s->device, s->kind, 1, on_media, s, i + 1000);
        expect(s->handle > 0, "session handle", s->handle);
        printf("session %d %d\n", i, s->handle);
    }
    /* Each session is stopped as soon as it is done, whatever the others do: a live one left
       running past its stream's end starts its link over after the library's silence, and its
       device sends the stream again, which on a busy machine holds up the devices of the others. */
    session_count = cases;
    for (int left = cases; left > 0;) {
        if (!wait_media(any_done, NULL, SESSION_END_S)) {
            for (int i = 0; i < cases; ++i)
                if (!sessions[i].handled)
                    expect(0, "the session's end", i);
            break;
        }
        for (int i = 0; i < cases; ++i) {
            struct session* s = &sessions[i];
            pthread_mutex_lock(&media.mutex);
            const int done = !s->handled && session_done(s);
            if (done)
                s->ended = s->handled = 1;
            pthread_mutex_unlock(&media.mutex);
            if (!done)
                continue;
            --left;
            if (strcmp(s->kind, "download") != 0) {
                expect(ULVR_MediaStop(s->handle) == 0, "stop", i);
                printf("stopped session %d\n", i);
            }
        }
    }
    for (int i = 0; i < cases; ++i)
        ULVR_DevLogout(sessions[i].device);
    /* After the stop no callback comes. */
    ULVR_UnInit();
    for (int i = 0; i < cases; ++i) {
        struct session* s = &sessions[i];
        fclose(s->video);
        expect(s->opened == 1 && s->open_result == 0, "opened once, with 0", s->open_result);
        expect(s->failed_to_store == 0, "every frame recorded", s->failed_to_store);
        for (int k = 0; k < s->count; ++k) {
            const struct frame* f = &s->frames[k];
            printf("frame %d %d %d %lld %d %016llx\n", i, f->type, f->subtype, f->stamp, f->length, f->hash);
        }
        printf("frames of session %d: %d\n", i, s->count);
        printf("states of session %d:", i);
        for (int k = 0; k < s->state_count; ++k)
            printf(" %d", s->states[k]);
        printf("\n");
        free(s->frames);
    }
    printf("%s\n", failures == 0 ? "customer_sealed_frames: all passed" : "customer_sealed_frames: FAILED");
    return failures == 0 ? 0 : 1;
}
