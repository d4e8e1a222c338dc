/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so: what a device sends reaches it alike from a device that speaks in clear and from
   one whose bodies travel under the payload cipher (1 to 16 zero bytes of padding behind each
   body, no length), one login each.
   The answers: every length the library names (configuration, raw request, recording searches,
   snapshot, serial port data) is that of what the device sent, never with the cipher's padding.
   The exports: files of every size around the export's piece of 20,480 bytes
   (k x 20,480 + -17 ... +17 for k = 0, 1, 2), each ending in a byte that is not zero, in one zero
   byte or in 40 zero bytes, compared byte for byte with what the simulator served. In clear each
   file arrives whole. Under the cipher zero bytes at a file's very end cannot be told from the
   padding: a file may lack some of them, but never more than the line the library logs at the
   export's end names, and never a byte that is not zero. The library's console log goes into a
   file of the folder, read once the library has stopped.
   Usage: customer_sealed_bodies CLEAR_HOST SEALED_HOST PORT PASSWORD CONTROL_PORT FOLDER */
#include "customer_results.h"
#include "customer_devsim.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PIECE 20480
#define MAX_SIZE (2 * PIECE + 17)
#define ROWS (2 * 3 * 3 * 35)
#define ZERO_TAIL 40

enum tail { LAST_NOT_ZERO, LAST_ZERO, LAST_40_ZERO };
static const char* const tail_names[] = {"last-not-zero", "last-zero", "last-40-zero"};

struct row {
    char path[512];
    int sealed;
    long size;
    long got; /* bytes of the exported file; -1 when there is none */
    int zeros_in_doubt; /* named by the log line at the export's end; -1 without such a line */
};

static struct row rows[ROWS];
static int row_count;
static unsigned char served[MAX_SIZE];
static unsigned char received[MAX_SIZE + 1];

static void make_file(long size, enum tail tail)
{
    for (long i = 0; i < size; ++i)
        served[i] = (unsigned char)(1 + i % 251);
    if (size > 0 && tail == LAST_ZERO)
        served[size - 1] = 0;
    for (long i = size > ZERO_TAIL ? size - ZERO_TAIL : 0; tail == LAST_40_ZERO && i < size; ++i)
        served[i] = 0;
}

/* Exports the device's file into a file of the folder and checks what arrived against served. */
static void export_row(int32_t device, const char* name, int sealed, int control_port, const char* folder, long size,
                       enum tail tail)
{
    make_file(size, tail);
    expect(set_export_bytes(control_port, name, served, size), "the simulator takes the export file", size);

    struct row* r = &rows[row_count++];
    snprintf(r->path, sizeof r->path, "%s/%s-%ld-%s.bin", folder, name, size, tail_names[tail]);
    r->sealed = sealed;
    r->size = size;
    r->zeros_in_doubt = -1;
    forget_results();
    const int32_t handle = ULVR_ExportFileFromDev(device, r->path, 0, 0, 0);
    struct result result;
    const int ended = wait_for(0, ULVR_MSG_EXPORT_FILE, handle, -1, 20, &result);
    r->got = read_bytes(r->path, received, sizeof received);
    if (!ended || result.param1 != 0 || r->got < 0) {
        fprintf(stderr, "FAILED: %s: the export ends with 0 and a file (ended %d, result %d, %ld bytes)\n", r->path,
                ended, ended ? result.param1 : 0, r->got);
        ++failures;
        return;
    }
    /* What arrived is the start of what was served, and only zero bytes are missing. */
    int same = r->got <= size && memcmp(received, served, (size_t)r->got) == 0;
    for (long i = r->got; same && i < size; ++i)
        same = served[i] == 0;
    if (!same || (!sealed && r->got != size) || (tail == LAST_NOT_ZERO && r->got != size)) {
        fprintf(stderr, "FAILED: %s: %ld bytes arrived of %ld served, %s\n", r->path, r->got, size,
                same ? "zero bytes missing at the end" : "not the bytes served");
        ++failures;
    }
}

/* The devices hold one recording on 2026-12-01 and send these bytes as serial port data. */
static const unsigned char serial_data[] = {0x01, 0x02, 0x00, 0x04, 0x05, 0xA0};

/* One answer as the caller got it: the length the library named, and the length of what the device
   sent as its bytes show it (a text and its NUL, a JPEG picture up to its end marker). */
struct check {
    const char* what;
    long named;
    long sent;
};

static long text_length(const char* text)
{
    return (long)strlen(text) + 1;
}

/* The length of a JPEG picture: up to and with its end marker FF D9, -1 without one. */
static long picture_length(const unsigned char* bytes, long n)
{
    for (long i = n - 2; i >= 0; --i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD9)
            return i + 2;
    return -1;
}

static char answer_text[8192];

static struct check configuration_read_blocking(int32_t device)
{
    int32_t length = (int32_t)sizeof answer_text - 1;
    memset(answer_text, 0, sizeof answer_text);
    const int32_t result = ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", answer_text, &length, 5000, 1042);
    struct check c = {"the blocking configuration read", result == 0 ? length : result, text_length(answer_text)};
    return c;
}

/* The same request as the blocking read: the same answer. */
static struct check configuration_read(int32_t device)
{
    const struct check blocking = configuration_read_blocking(device);
    struct result r;
    forget_results();
    expect(ULVR_DevGetSysConfig(device, "NetWork.NetCommon", 12, 5000, 1042) >= 0, "config get is posted", 0);
    const int answered = wait_for(0, ULVR_MSG_GET_SYS_CONFIG, device, 0, 20, &r);
    struct check c = {"the configuration read's answer 12101", answered ? r.param2 : -1, blocking.sent};
    return c;
}

static struct check configuration_write_blocking(int32_t device)
{
    static const char location[] =
        "{\"Name\": \"General.Location\", \"General.Location\": {\"Language\": \"English\"}}";
    int32_t length = (int32_t)sizeof answer_text - 1;
    memset(answer_text, 0, sizeof answer_text);
    const int32_t result = ULVR_DevSetSysConfigSyn(device, "General.Location", location, (int32_t)sizeof location,
                                                   answer_text, &length, 5000, 1040);
    struct check c = {"the blocking configuration write's answer", result == 0 ? length : result,
                      text_length(answer_text)};
    return c;
}

static struct check raw_request(int32_t device)
{
    struct result r;
    forget_results();
    expect(ULVR_DevSendData(device, "SystemInfo", NULL, 0, 16, 5000, 1020, 12400) >= 0, "a raw request is posted", 0);
    const int answered = wait_for(0, 12400, device, 0, 20, &r);
    struct check c = {"a raw request's answer", answered ? r.param2 : -1, answered ? text_length(r.data) : 0};
    return c;
}

static struct check search_by_time_blocking(int32_t device)
{
    ULVR_FileQueryByTimeParam query;
    memset(&query, 0, sizeof query);
    snprintf(query.szBeginTime, sizeof query.szBeginTime, "2026-12-01 00:00:00");
    snprintf(query.szEndTime, sizeof query.szEndTime, "2026-12-01 23:59:59");
    static char block[ULVR_FILE_BY_TIME_BLOCK_SIZE + 1];
    memset(block, 0, sizeof block);
    struct check c = {"the blocking recording search by time", ULVR_DevFindFileByTimeSyn(device, &query, block, 5000),
                      text_length(block)};
    return c;
}

/* The calendar's answer as a raw request of the same month shows it. */
static struct check calendar_blocking(int32_t device)
{
    ULVR_CalendarParam calendar;
    memset(&calendar, 0, sizeof calendar);
    calendar.nYear = 2026;
    calendar.nMonth = 12;
    int32_t mask = 0;
    const int32_t named = ULVR_SearchCalendarSyn(device, &calendar, &mask, 5000);
    static const char month[] = "{\"Year\": 2026, \"Month\": 12}";
    struct result r;
    forget_results();
    expect(ULVR_DevSendData(device, "OPSCalendar", month, (int32_t)sizeof month, 17, 5000, 1446, 12401) >= 0,
           "a raw calendar request is posted", 0);
    const int answered = wait_for(0, 12401, device, 0, 20, &r) && strstr(r.data, "\"Mask\":1") != NULL;
    struct check c = {"the blocking calendar search", mask == 1 ? named : -1, answered ? text_length(r.data) : 0};
    return c;
}

static struct check snapshot(int32_t device)
{
    struct result r;
    forget_results();
    expect(ULVR_DevSnap(device, 1, NULL, 21) >= 0, "a snapshot is posted", 0);
    const int answered = wait_for(0, ULVR_MSG_SNAP, device, 0, 20, &r) && r.param2 < (int32_t)sizeof r.data;
    struct check c = {"the snapshot's answer 12106", answered ? r.param2 : -1,
                      answered ? picture_length((const unsigned char*)r.data, r.param2) : 0};
    return c;
}

static struct check snapshot_blocking(int32_t device)
{
    int32_t length = (int32_t)sizeof answer_text;
    const int32_t result = ULVR_ULVR_DevSnapSyn(device, 1, NULL, answer_text, &length);
    struct check c = {"the blocking snapshot", result == 0 ? length : result,
                      picture_length((const unsigned char*)answer_text, length)};
    return c;
}

static struct check serial_port_data(int32_t device)
{
    struct result r;
    forget_results();
    const int32_t port = ULVR_OpenTransCom(device, "");
    const int sent =
        wait_for(0, ULVR_MSG_TRANS_COM_DATA, -1, -1, 20, &r) && memcmp(r.data, serial_data, sizeof serial_data) == 0;
    ULVR_CloseTransCom(port);
    struct check c = {"the serial port's data 12109", sent ? r.param1 : -1, (long)sizeof serial_data};
    return c;
}

static struct check (*const answers[])(int32_t) = {configuration_read_blocking,
                                                   configuration_read,
                                                   configuration_write_blocking,
                                                   raw_request,
                                                   search_by_time_blocking,
                                                   calendar_blocking,
                                                   snapshot,
                                                   snapshot_blocking,
                                                   serial_port_data};

/* Reads the console log: each export's line about the zero bytes in doubt, found by its path. */
static void read_log_lines(const char* path)
{
    FILE* in = fopen(path, "rb");
    expect(in != NULL, "the console log can be read", 0);
    static char text[1 << 16];
    while (in != NULL && fgets(text, sizeof text, in) != NULL) {
        for (int i = 0; i < row_count; ++i) {
            char wanted[600];
            snprintf(wanted, sizeof wanted, "export to [%s]: up to ", rows[i].path);
            const char* found = strstr(text, wanted);
            if (found != NULL)
                rows[i].zeros_in_doubt = atoi(found + strlen(wanted));
        }
    }
    if (in != NULL)
        fclose(in);
}

int main(int argc, char** argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: %s CLEAR_HOST SEALED_HOST PORT PASSWORD CONTROL_PORT FOLDER\n", argv[0]);
        return 2;
    }
    const int control_port = atoi(argv[5]);
    const char* folder = argv[6];
    char console[512];
    snprintf(console, sizeof console, "%s/console.log", folder);
    if (freopen(console, "w", stdout) == NULL) {
        fprintf(stderr, "FAILED: standard output cannot go to %s\n", console);
        return 1;
    }
    start_library_logging(4);

    const char* names[] = {"clear", "sealed"};
    for (int sealed = 0; sealed < 2; ++sealed) {
        ULVR_LoginParam login = login_param(argv[1 + sealed], atoi(argv[3]), argv[4]);
        const int32_t device = logged_in_device(&login);
        for (size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i) {
            const struct check c = answers[i](device);
            if (c.named != c.sent || c.sent <= 0) {
                fprintf(stderr, "FAILED: %s of the %s device: the library names %ld bytes, the device sent %ld\n",
                        c.what, names[sealed], c.named, c.sent);
                ++failures;
            }
        }
        for (long k = 0; k <= 2; ++k) {
            for (long offset = -17; offset <= 17; ++offset) {
                const long size = k * PIECE + offset;
                for (int tail = LAST_NOT_ZERO; size >= 0 && tail <= LAST_40_ZERO; ++tail) {
                    if (size > 0 || tail == LAST_NOT_ZERO)
                        export_row(device, names[sealed], sealed, control_port, folder, size, (enum tail)tail);
                }
            }
        }
        ULVR_DevLogout(device);
    }
    expect(ULVR_UnInit() >= 0, "ULVR_UnInit", 0);
    fflush(stdout);
    read_log_lines(console);

    /* A file that lacks zero bytes says so: no more are missing than the line names, and no line names
       more than the cipher can hide (its 1 to 16 zero bytes of padding behind the device's NUL). In
       clear no line comes. */
    for (int i = 0; i < row_count; ++i) {
        const struct row* r = &rows[i];
        if (r->got < 0)
            continue;
        const long missing = r->size - r->got;
        const int bound = r->zeros_in_doubt < 0 ? 0 : r->zeros_in_doubt;
        if (missing > bound || (!r->sealed && r->zeros_in_doubt >= 0) || r->zeros_in_doubt > 15 ||
            r->zeros_in_doubt == 0) {
            fprintf(stderr, "FAILED: %s: %ld zero bytes missing, the log names %d in doubt\n", r->path, missing,
                    r->zeros_in_doubt);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
