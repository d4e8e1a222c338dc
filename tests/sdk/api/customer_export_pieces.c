/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so: it exports files from a simulated device that speaks in clear and from one whose
   bodies travel under the payload cipher, one login each.
   "longer": the device sends pieces longer than the 20,480 bytes asked for, by 1 to 32, 1,000 or
   4,000 bytes, zero or not. Such a piece is the last: the file holds its bytes (and nothing after
   them), but for zero bytes at its very end that the cipher's padding hides and the log line at the
   export's end names, the device is asked for "ReadSize" 0 after it and for nothing more, and the
   export reports 0, the piece's result. The library's console log goes into FOLDER/console.log.
   "limit": the process's file-size limit is lowered after the first piece was written, while the
   device holds the next read (devsim's hold_after), and the read is let go then. Whatever the
   limit, this process lives (the default action of SIGXFSZ ends it at a write past the limit); a
   limit the file passes ends the export with -1, no file at the path and none beside it; one it
   does not pass lets the file arrive whole.
   Usage: customer_export_pieces CLEAR_HOST SEALED_HOST PORT PASSWORD CONTROL_PORT FOLDER longer|limit */
#include "customer_devsim.h"
#include "customer_results.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#define PIECE 20480
#define MAX_SIZE (3 * PIECE)

static unsigned char served[MAX_SIZE];
static unsigned char received[MAX_SIZE + 1];
static char line[512];
static char answer[1 << 20];

/* The device's export file: size bytes that are never zero, but for those from zero_from on up to
   zero_to. */
static void serve(int control_port, const char* device, long size, long zero_from, long zero_to)
{
    for (long i = 0; i < size; ++i)
        served[i] = (unsigned char)(1 + i % 253);
    for (long i = zero_from; i < zero_to && i < size; ++i)
        served[i] = 0;
    expect(set_export_bytes(control_port, device, served, size), "the simulator takes the export file", size);
}

static void set_faults(int control_port, const char* device, const char* faults)
{
    snprintf(line, sizeof line, "{\"cmd\": \"set_faults\", \"device\": \"%s\", \"faults\": %s}\n", device, faults);
    expect(control(control_port, line), "the simulator takes the faults", 0);
}

static void clear_record(int control_port, const char* device)
{
    snprintf(line, sizeof line, "{\"cmd\": \"clear_record\", \"device\": \"%s\"}\n", device);
    expect(control(control_port, line), "the simulator clears its record", 0);
}

/* The "ReadSize" of every read the device got since its record was cleared, as devsim's record
   lists them ("export_reads": [...]), into reads; how many. */
static int export_reads(int control_port, const char* device, int* reads, int capacity)
{
    snprintf(line, sizeof line, "{\"cmd\": \"get_record\", \"device\": \"%s\"}\n", device);
    if (!control_answer(control_port, line, answer, sizeof answer))
        return -1;
    const char* at = strstr(answer, "\"export_reads\":[");
    int n = 0;
    for (at = at != NULL ? at + strlen("\"export_reads\":[") : NULL; at != NULL && *at != ']' && n < capacity; ++n) {
        char* end = NULL;
        reads[n] = (int)strtol(at, &end, 10);
        at = *end == ',' ? end + 1 : end;
    }
    return n;
}

/* How many requests with the id the device got since its record was cleared, held ones too. */
static int requests_seen(int control_port, const char* device, int id)
{
    snprintf(line, sizeof line, "{\"cmd\": \"get_record\", \"device\": \"%s\"}\n", device);
    if (!control_answer(control_port, line, answer, sizeof answer))
        return -1;
    char wanted[32];
    snprintf(wanted, sizeof wanted, "\"id\":%d,", id);
    int n = 0;
    for (const char* at = strstr(answer, wanted); at != NULL; at = strstr(at + 1, wanted))
        ++n;
    return n;
}

/* How many files of the folder have a name that starts with the prefix. */
static int files_named(const char* folder, const char* prefix)
{
    DIR* dir = opendir(folder);
    int found = 0;
    for (struct dirent* entry; dir != NULL && (entry = readdir(dir)) != NULL;)
        found += strncmp(entry->d_name, prefix, strlen(prefix)) == 0;
    if (dir != NULL)
        closedir(dir);
    return found;
}

/* The export of the device's file into the path; its result, or 1 when none came. */
static int32_t export_file(int32_t device, const char* path, int32_t option)
{
    forget_results();
    const int32_t handle = ULVR_ExportFileFromDev(device, path, option, 0, 0);
    struct result r;
    return wait_for(0, ULVR_MSG_EXPORT_FILE, handle, -1, 30, &r) ? r.param1 : 1;
}

/* One request on the device's link that waits for its answer. The device answers in order on the
   link: once the answer is in, whatever the library sent before has reached the simulator, such as
   the closing read an export sends just before it reports its end. Without it that read could reach
   the simulator after the next row's faults were set and take the one read they let through. */
static void settle_link(int32_t device)
{
    char config[4096];
    int32_t length = sizeof config;
    const int32_t result = ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", config, &length, 10000, 1042);
    expect(result == 0, "a configuration round trip on the device's link", result);
}

/* What a row of longer pieces left, kept for the look at the log once the library has stopped. */
struct longer_row {
    char path[512];
    int sealed;
    long piece; /* the bytes the device's first piece carried */
    long got; /* of the exported file; -1 when there is none */
    int zeros_in_doubt; /* named by the log line at the export's end; -1 without such a line */
};

#define LONGER_ROWS (2 * (2 * 34 + 4))
static struct longer_row longer_rows[LONGER_ROWS];
static int longer_count;

/* A piece longer than asked: the file's first bytes (as many as the piece held) arrive, the piece
   ends the export, and no byte is moved or lost but zero bytes at the very end of what arrived,
   which the log line at the export's end names as in doubt. The bytes past the 20,480 asked are
   zero or not. Under the cipher a piece that ends in zero bytes past the size asked reads as one
   that ends in fewer, and zero bytes at its end are left out; one whose zero bytes past the size
   asked, its NUL and the padding fill the same blocks as a full piece's (1 to 14 such bytes) is
   byte for byte a full piece: only the next piece, longer than asked too or the empty answer past
   the file's end, tells, so that the device gets a second read of 20,480 before the closing 0. */
static void longer_pieces(int32_t device, const char* name, int sealed, int control_port, const char* folder)
{
    struct row {
        long size; /* of the device's file */
        int extra; /* bytes each piece carries beyond those asked */
        int zero; /* the file's bytes past the first 20,480 asked, as far as the first piece goes, are zero */
        int32_t option;
    };
    static struct row rows[LONGER_ROWS / 2];
    int count = 0;
    static const int large[] = {1000, 4000};
    for (int extra = 1; extra <= 34; ++extra)
        for (int zero = 0; zero <= 1; ++zero)
            rows[count++] = (struct row){45000, extra <= 32 ? extra : large[extra - 33], zero, 0};
    rows[count++] = (struct row){20483, 100, 0, 0}; /* the piece is the whole file */
    rows[count++] = (struct row){20482, 100, 1, 0}; /* ... ending in zero bytes past the size asked */
    rows[count++] = (struct row){45000, 5, 0, 20480}; /* one piece asked for */
    rows[count++] = (struct row){45000, 1, 1, 20480};
    for (int i = 0; i < count; ++i) {
        const struct row* w = &rows[i];
        const long piece = w->size < PIECE + w->extra ? w->size : PIECE + w->extra;
        serve(control_port, name, w->size, PIECE, w->zero ? piece : PIECE);
        char faults[64];
        snprintf(faults, sizeof faults, "{\"export_extra\": %d}", w->extra);
        set_faults(control_port, name, faults);
        clear_record(control_port, name);
        struct longer_row* r = &longer_rows[longer_count++];
        snprintf(r->path, sizeof r->path, "%s/%s-longer-%ld-%d-%s-%d.bin", folder, name, w->size, w->extra,
                 w->zero ? "zero" : "not-zero", w->option);
        r->sealed = sealed;
        r->piece = piece;
        r->zeros_in_doubt = -1;
        const int32_t result = export_file(device, r->path, w->option);
        r->got = read_bytes(r->path, received, sizeof received);
        /* Once a request on the link is answered, the closing read has reached the device. */
        settle_link(device);
        int reads[8];
        const int n = export_reads(control_port, name, reads, 8);
        /* A body of the piece's bytes and its NUL, padded to whole blocks of 16, that holds as many
           blocks as a full piece's and nothing but zero bytes past the size asked. */
        const int like_full = sealed && w->zero && w->option == 0 && (piece + 1) / 16 == (PIECE + 1) / 16;
        const int want = like_full ? 3 : 2;
        /* What arrived is the piece's start, and only zero bytes of it are missing. */
        int same = r->got >= 0 && r->got <= piece && memcmp(received, served, (size_t)r->got) == 0;
        for (long k = r->got; same && k < piece; ++k)
            same = served[k] == 0;
        if (result != 0 || !same || (!w->zero && r->got != piece) || n != want || reads[0] != PIECE ||
            reads[n - 1] != 0 || (want == 3 && reads[1] != PIECE)) {
            fprintf(stderr,
                    "FAILED: %s: a piece of %ld bytes for %d asked: result %d (0 expected), %ld bytes written (%s), "
                    "%d reads (%s expected): %d %d %d\n",
                    r->path, piece, PIECE, result, r->got,
                    same ? "the piece's start" : "not the piece's start, or more than it", n,
                    want == 3 ? "20480, 20480, 0" : "20480, 0", n > 0 ? reads[0] : -1, n > 1 ? reads[1] : -1,
                    n > 2 ? reads[2] : -1);
            ++failures;
        }
    }
    set_faults(control_port, name, "{\"export_extra\": 0}");
}

/* A line of the console log about the zero bytes in doubt, given to the longer row of its path. */
static void found_in_log(const char* path, int count, void* context)
{
    (void)context;
    for (int i = 0; i < longer_count; ++i)
        if (strcmp(longer_rows[i].path, path) == 0)
            longer_rows[i].zeros_in_doubt = count;
}

/* Reads the console log and checks each longer row against its line about the zero bytes in doubt:
   a file that lacks zero bytes of the piece says so. */
static void check_zeros_in_doubt(const char* console)
{
    expect(read_zeros_in_doubt(console, found_in_log, NULL), "the console log can be read", 0);
    for (int i = 0; i < longer_count; ++i) {
        const struct longer_row* r = &longer_rows[i];
        if (r->got >= 0 && !doubt_agrees(r->piece - r->got, r->zeros_in_doubt, r->sealed)) {
            fprintf(stderr, "FAILED: %s: %ld zero bytes of the piece missing, the log names %d in doubt\n", r->path,
                    r->piece - r->got, r->zeros_in_doubt);
            ++failures;
        }
    }
}

/* The file-size limit lowered between the first piece and the next: the first piece ends in zero
   bytes or not (under the cipher those are held back until the next piece shows them to be the
   file's). */
static void lowered_limits(int32_t device, const char* name, int control_port, const char* folder)
{
    const long size = 45000;
    static const struct {
        int zeros;
        rlim_t limit;
    } rows[] = {
        {0, 1},     {0, 16384},       {0, PIECE},     {0, PIECE + 100}, {0, 1 << 20},     {5, 1},
        {5, 16384}, {5, 16384 + 100}, {5, PIECE - 5}, {5, PIECE},       {5, PIECE + 100}, {5, 1 << 20},
    };
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        serve(control_port, name, size, PIECE - rows[i].zeros, PIECE);
        set_faults(control_port, name, "{\"hold_after\": {\"3504\": 1}}");
        clear_record(control_port, name);
        char file[64], path[512];
        snprintf(file, sizeof file, "%s-limit-%zu.bin", name, i);
        snprintf(path, sizeof path, "%s/%s", folder, file);
        forget_results();
        const int32_t handle = ULVR_ExportFileFromDev(device, path, 0, 0, 0);
        /* The second read arrives once the first piece is written; devsim holds it. */
        int seen = 0;
        for (int look = 0; look < 100000 && seen < 2; ++look)
            seen = requests_seen(control_port, name, 3504);
        expect(seen == 2, "the device holds the second read", seen);
        struct rlimit lowered = saved;
        lowered.rlim_cur = rows[i].limit;
        expect(setrlimit(RLIMIT_FSIZE, &lowered) == 0, "the file-size limit is lowered", (long)rows[i].limit);
        set_faults(control_port, name, "{\"hold\": []}");
        struct result r;
        const int ended = wait_for(0, ULVR_MSG_EXPORT_FILE, handle, -1, 30, &r);
        setrlimit(RLIMIT_FSIZE, &saved);
        const int fits = rows[i].limit >= (rlim_t)size;
        const long got = read_bytes(path, received, sizeof received);
        const int whole = got == size && memcmp(received, served, (size_t)size) == 0;
        if (!ended || r.param1 != (fits ? 0 : -1) || (fits ? !whole : got >= 0) ||
            files_named(folder, file) != (fits ? 1 : 0)) {
            fprintf(stderr,
                    "FAILED: %s: limit %lu after a first piece with %d zero bytes at its end: %s %d (%d expected), "
                    "%ld bytes at the path, %d files named so\n",
                    path, (unsigned long)rows[i].limit, rows[i].zeros, ended ? "result" : "no result",
                    ended ? r.param1 : 0, fits ? 0 : -1, got, files_named(folder, file));
            ++failures;
        }
        settle_link(device);
    }
}

int main(int argc, char** argv)
{
    if (argc != 8 || (strcmp(argv[7], "longer") != 0 && strcmp(argv[7], "limit") != 0)) {
        fprintf(stderr, "usage: %s CLEAR_HOST SEALED_HOST PORT PASSWORD CONTROL_PORT FOLDER longer|limit\n", argv[0]);
        return 2;
    }
    /* A write past the limit ends this process, as it ends any host that leaves the default. */
    signal(SIGXFSZ, SIG_DFL);
    const int control_port = atoi(argv[5]);
    const int longer = strcmp(argv[7], "longer") == 0;
    /* The log goes into a file only where no file-size limit is lowered: a log line past one would
       end this process. */
    char console[512];
    snprintf(console, sizeof console, "%s/console.log", argv[6]);
    if (longer && freopen(console, "w", stdout) == NULL) {
        fprintf(stderr, "FAILED: standard output cannot go to %s\n", console);
        return 1;
    }
    start_library_logging(longer ? 4 : 0);
    const char* names[] = {"clear", "sealed"};
    for (int sealed = 0; sealed < 2; ++sealed) {
        ULVR_LoginParam login = login_param(argv[1 + sealed], atoi(argv[3]), argv[4]);
        const int32_t device = logged_in_by_record(&login);
        if (longer)
            longer_pieces(device, names[sealed], sealed, control_port, argv[6]);
        else
            lowered_limits(device, names[sealed], control_port, argv[6]);
        ULVR_DevLogout(device);
    }
    expect(ULVR_UnInit() >= 0, "ULVR_UnInit", 0);
    if (longer) {
        fflush(stdout);
        check_zeros_in_doubt(console);
    }
    return failures == 0 ? 0 : 1;
}
