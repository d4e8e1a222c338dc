/* A program of the SDK's users, in C, that opens media sessions on simulated devices sealing their
   media messages with the payload cipher, one device a session, all at once. Each session either
   reads its frames back byte for byte (each compared with the device's stream file at the frame's
   position; a face picture with the next pictures of the file) or ends early after exact frames
   only, with no raw block that is not the stream. It waits only for what a caller of the media
   states waits for: the open answer, then the end of its kind (state 2 for live and face, 9 for
   playback and download; a live or face session that reads its frames ends at the caller's stop,
   or where its first link ends before the stop: after 20 s without data, on a busy machine, the
   library's watchdog starts the stream over on a new link, which is not counted); every state
   reported is one of the states, none comes before the open answer and nothing comes after the
   end. The library logs on standard output (the line that says why a session ended
   early among them), where the program also prints "session INDEX HANDLE" for each session and
   "pictures of session INDEX: COUNT"; the video payloads of session INDEX go to played-INDEX.h264.
   Usage: customer_sealed_media PASSWORD CASE...
   CASE: KIND,PARSE,ADDRESS,FILE,EXPECT,PICTURES
   KIND: live, face, play (by time), play_by_name, download (by name) or download_by_time. PARSE:
   1 parsed frames, 0 raw blocks. FILE: the device's stream, recording or face pictures (each with
   its marker and trailing block). EXPECT: frames (the session reads PICTURES pictures and ends as
   its kind does), sealed (it ends by itself after PICTURES exact pictures), either (one of the
   two, exact pictures only) or lossy (it ends as its kind does, having read at most PICTURES
   pictures, each a unit of the stream, in order, wherever units before were passed over; a live
   session once it has read the stream's last unit that is no picture: the pictures after a unit
   passed over wait for a key frame, which may not come before the stream's end). */
#include "customer_devsim.h"
#include "customer_results.h"
#include "customer_streams.h"

#include <stdlib.h>

#define MAX_CASES 32
#define MAX_PICTURES 256

struct session {
    char kind[32];
    int parse;
    char address[64];
    int expect_sealed; /* 1 sealed, 0 frames, -1 either, -2 lossy */
    int pictures_expected;
    unsigned char* stream;
    long stream_size;
    long face_offset;
    long next_unit; /* lossy: where the next frame may start in the stream */
    long last_other; /* lossy: where the stream's last unit that is no picture starts */
    int read_last;
    long picture_at[MAX_PICTURES]; /* lossy: where each picture read back starts in the stream */
    FILE* played;
    int32_t device;
    int32_t handle;
    int recorded;
    int stopped; /* the caller has asked for the stop */
    int next_link; /* a live or face session that reads its frames ended before the stop: what comes
                      after is its next link's */
    /* what the media callback saw, under media.mutex */
    int open_result;
    int opened;
    int ended;
    int end_before_open;
    int unknown_states;
    int after_end;
    int pictures;
    int bad_frames;
    long long raw_bytes;
};

static struct session sessions[MAX_CASES];

/* Whether the frame is a unit of the stream at or after the last one matched; it becomes that one. */
static int next_unit_of_stream(struct session* s, const char* data, long length)
{
    for (long at = s->next_unit, n; (n = unit_length(s->stream, s->stream_size, at)) > 0; at += n) {
        if (n == length && memcmp(data, s->stream + at, (size_t)n) == 0) {
            s->next_unit = at + n;
            if ((s->stream[at + 3] == 0xFC || s->stream[at + 3] == 0xFD) && s->pictures < MAX_PICTURES)
                s->picture_at[s->pictures] = at;
            s->read_last += at == s->last_other;
            return 1;
        }
    }
    return 0;
}

static void on_media(int32_t hObject, char* pData, int32_t nParam1, int32_t nType, void* pInfo, int32_t nInfoSize,
                     void* pUserData)
{
    (void)hObject, (void)nInfoSize;
    struct session* s = (struct session*)pUserData;
    pthread_mutex_lock(&media.mutex);
    if (s->next_link) {
        pthread_mutex_unlock(&media.mutex);
        return;
    }
    s->after_end += s->ended;
    if (nType == ULVR_MEDIA_PARSED_FRAME) {
        const ULVR_MediaFrameInfo* info = (const ULVR_MediaFrameInfo*)pInfo;
        const int exact = s->expect_sealed == -2
            ? next_unit_of_stream(s, pData, info->nFrameLen)
            : info->nPosition >= 0 && info->nPosition + info->nFrameLen <= s->stream_size &&
                memcmp(pData, s->stream + info->nPosition, (size_t)info->nFrameLen) == 0;
        s->bad_frames += exact ? 0 : 1;
        if (info->nType == 1) {
            ++s->pictures;
            fwrite(info->pPayload, 1, (size_t)info->nPayloadLen, s->played);
        }
    } else if (nType == ULVR_MSG_MEDIA_LIVE || nType == ULVR_MSG_MEDIA_PLAYBACK || nType == ULVR_MSG_MEDIA_DOWNLOAD) {
        s->raw_bytes += nParam1;
    } else if (nType == ULVR_MSG_MEDIA_FACE_PICTURE) {
        /* the picture, with its 4-byte marker and its trailing block when it has one */
        const long length = nParam1 + (nInfoSize > 0 ? 4 + nInfoSize : 0);
        const int exact =
            s->face_offset + length <= s->stream_size && memcmp(pData, s->stream + s->face_offset, (size_t)length) == 0;
        s->bad_frames += exact ? 0 : 1;
        s->face_offset += length;
        ++s->pictures;
    } else if (nType == ULVR_MSG_MEDIA_REAL_PLAY || nType == ULVR_MSG_MEDIA_PLAY_BY_TIME ||
               nType == ULVR_MSG_MEDIA_PLAY_BY_NAME || nType == ULVR_MSG_MEDIA_DOWNLOAD_BY_TIME ||
               nType == ULVR_MSG_MEDIA_DOWNLOAD_BY_NAME || nType == ULVR_MSG_MEDIA_FACE_IMAGE) {
        s->open_result = nParam1;
        ++s->opened;
    } else if (nType == ULVR_MSG_MEDIA_STATE) {
        s->unknown_states += nParam1 == ULVR_MEDIA_STOPPED || nParam1 == ULVR_MEDIA_CONNECTING ||
                nParam1 == ULVR_MEDIA_LINK_UP || nParam1 == ULVR_MEDIA_STREAMING ||
                nParam1 == ULVR_MEDIA_RECORDING_ENDED
            ? 0
            : 1;
        /* Recorded sessions pass state 2 on their way up; live and face ones report it only as
           they leave streaming. */
        if (nParam1 == (s->recorded ? ULVR_MEDIA_RECORDING_ENDED : ULVR_MEDIA_STOPPED)) {
            s->end_before_open += s->opened ? 0 : 1;
            ++s->ended;
            s->next_link = !s->recorded && s->expect_sealed != 1 && !s->stopped;
        }
    }
    pthread_cond_broadcast(&media.changed);
    pthread_mutex_unlock(&media.mutex);
}

/* Whether the session reached its end: a live or face session that reads its frames every picture
   (the caller then stops it) or the end of its first link until its stop, any other its end. */
static int session_done(const void* item)
{
    const struct session* s = (const struct session*)item;
    if (!s->recorded && s->expect_sealed == 0 && !s->stopped)
        return s->pictures >= s->pictures_expected || s->ended > 0;
    if (!s->recorded && s->expect_sealed == -2 && !s->stopped)
        return s->read_last > 0 || s->ended > 0;
    return s->ended > 0;
}

static int wait_done(const struct session* s)
{
    return wait_media(session_done, s, ANSWER_S);
}

static int read_case(const char* text, int index)
{
    struct session* s = &sessions[index];
    char file[512], expect[16];
    if (sscanf(text, "%31[^,],%d,%63[^,],%511[^,],%15[^,],%d", s->kind, &s->parse, s->address, file, expect,
               &s->pictures_expected) != 6)
        return 0;
    s->expect_sealed = strcmp(expect, "sealed") == 0 ? 1
        : strcmp(expect, "either") == 0              ? -1
        : strcmp(expect, "lossy") == 0               ? -2
                                                     : 0;
    s->recorded = strcmp(s->kind, "live") != 0 && strcmp(s->kind, "face") != 0;
    s->stream = read_file(file, &s->stream_size);
    s->last_other = -1;
    for (long at = 0, n; s->stream != NULL && (n = unit_length(s->stream, s->stream_size, at)) > 0; at += n)
        if (s->stream[at + 3] != 0xFC && s->stream[at + 3] != 0xFD)
            s->last_other = at;
    s->open_result = 1;
    return s->stream != NULL;
}

/* Waits for the session's end; one that would not end by itself is stopped, and its end waited for. */
static void finish(struct session* s, int index)
{
    expect(wait_done(s), "the session's end", index);
    /* A playback that read the whole recording stays at its end until the caller stops it; a
       live or face session that reads its frames streams until then. */
    if (s->expect_sealed != 1 && strncmp(s->kind, "download", 8) != 0) {
        pthread_mutex_lock(&media.mutex);
        s->stopped = 1;
        pthread_mutex_unlock(&media.mutex);
        expect(ULVR_MediaStop(s->handle) == 0, "stop", index);
        expect(wait_done(s), "the end at the stop", index);
    }
}

int main(int argc, char** argv)
{
    const int cases = read_cases(argc, argv, MAX_CASES, read_case,
                                 "customer_sealed_media PASSWORD KIND,PARSE,ADDRESS,FILE,EXPECT,PICTURES...");
    if (cases < 0)
        return 2;
    start_library_logging(4);
    for (int i = 0; i < cases; ++i) {
        struct session* s = &sessions[i];
        ULVR_LoginParam login = login_param(s->address, 34567, argv[1]);
        s->device = ULVR_DevLogin(&login, ANSWER_MS, i + 1);
        expect(s->device > 0, "login handle", s->device);
    }
    for (int i = 0; i < cases; ++i) {
        struct result state;
        expect(wait_for(0, ULVR_MSG_DEV_STATE, sessions[i].device, 6, ANSWER_S, &state), "logged in", i);
    }
    for (int i = 0; i < cases; ++i) {
        struct session* s = &sessions[i];
        char name[32];
        snprintf(name, sizeof name, "played-%d.h264", i);
        s->played = fopen(name, "wb");
        expect(s->played != NULL, "payload file", i);
        s->handle = open_media_session(s->device, s->kind, s->parse, on_media, s, i + 100);
        expect(s->handle > 0, "session handle", s->handle);
        printf("session %d %d\n", i, s->handle);
    }
    /* Streaming sessions first: past the device's stream, one reconnects after its time without
       data and reads the stream again (not counted, but work for nothing). */
    for (int i = 0; i < cases; ++i)
        if (!sessions[i].recorded && (sessions[i].expect_sealed == 0 || sessions[i].expect_sealed == -2))
            finish(&sessions[i], i);
    for (int i = 0; i < cases; ++i)
        if (sessions[i].recorded || (sessions[i].expect_sealed != 0 && sessions[i].expect_sealed != -2))
            finish(&sessions[i], i);
    for (int i = 0; i < cases; ++i)
        ULVR_DevLogout(sessions[i].device);
    /* After the stop no callback comes: what came after a session's end has been counted. */
    ULVR_UnInit();
    pthread_mutex_lock(&media.mutex);
    for (int i = 0; i < cases; ++i) {
        const struct session* s = &sessions[i];
        fprintf(stderr, "session %d (%s): open %d, pictures %d, bad frames %d, raw bytes %lld, ends %d\n", i,
                argv[i + 2], s->open_result, s->pictures, s->bad_frames, s->raw_bytes, s->ended);
        printf("pictures of session %d: %d\n", i, s->pictures);
        for (int p = 0; s->expect_sealed == -2 && p < s->pictures && p < MAX_PICTURES; ++p)
            printf("picture of session %d at %ld\n", i, s->picture_at[p]);
        expect(s->opened == 1 && s->open_result == 0, "opened once, with 0", s->open_result);
        expect(s->bad_frames == 0, "every frame is the device's, byte for byte", s->bad_frames);
        expect(s->raw_bytes == 0, "no raw block: none would be the stream", (long)s->raw_bytes);
        expect(s->pictures <= s->pictures_expected, "no more pictures than the stream's", s->pictures);
        if (s->expect_sealed >= 0)
            expect(s->pictures == s->pictures_expected, "the pictures read back", s->pictures);
        expect(s->unknown_states == 0, "every state report is one of the states", s->unknown_states);
        expect(s->ended == 1, "the end of its kind, once", s->ended);
        expect(s->end_before_open == 0, "the open answer before the end", s->end_before_open);
        expect(s->after_end == 0, "nothing after the end", s->after_end);
        fclose(s->played);
    }
    pthread_mutex_unlock(&media.mutex);
    for (int i = 0; i < cases; ++i)
        free(sessions[i].stream);
    printf("%s\n", failures == 0 ? "customer_sealed_media: all passed" : "customer_sealed_media: FAILED");
    return failures == 0 ? 0 : 1;
}
