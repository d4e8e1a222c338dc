/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so: it exports files from a simulated device that speaks in clear and from one whose
   bodies travel under the payload cipher, one login each.
   "longer": the device sends pieces longer than the 20,480 bytes asked for. Such a piece is the
   last: the file holds every byte of it (and nothing after it), the device is asked for "ReadSize"
   0 after it and for nothing more, and the export reports 0, the piece's result.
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

/* The device's export file: size bytes that are never zero, but for the zeros bytes before the
   end of its first piece. */
static void serve(int control_port, const char* device, long size, int zeros)
{
    for (long i = 0; i < size; ++i)
        served[i] = (unsigned char)(1 + i % 253);
    for (long i = PIECE - zeros; i < PIECE && i < size; ++i)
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

/* A piece longer than asked: the file's first bytes (as many as the piece held) arrive, the piece
   ends the export. Under the cipher the bytes past 20,480 are not zero, so the piece cannot be
   taken for a full one. */
static void longer_pieces(int32_t device, const char* name, int control_port, const char* folder)
{
    static const struct {
        long size; /* of the device's file */
        int extra; /* bytes each piece carries beyond those asked */
        int32_t option;
    } rows[] = {
        {45000, 1, 0}, {45000, 5, 0}, {45000, 17, 0}, {45000, 4000, 0}, {20483, 100, 0}, {45000, 5, 20480},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        serve(control_port, name, rows[i].size, 0);
        char faults[64];
        snprintf(faults, sizeof faults, "{\"export_extra\": %d}", rows[i].extra);
        set_faults(control_port, name, faults);
        clear_record(control_port, name);
        char path[512];
        snprintf(path, sizeof path, "%s/%s-longer-%zu.bin", folder, name, i);
        const int32_t result = export_file(device, path, rows[i].option);
        const long piece = rows[i].size < PIECE + rows[i].extra ? rows[i].size : PIECE + rows[i].extra;
        const long got = read_bytes(path, received, sizeof received);
        /* The closing read leaves just before the report: it may reach the device after it. Each
           look is one round trip to the simulator: bounded by their number, not by time. */
        int reads[8];
        int n = 0;
        for (int look = 0; look < 100000 && n < 2; ++look)
            n = export_reads(control_port, name, reads, 8);
        if (result != 0 || got != piece || memcmp(received, served, (size_t)piece) != 0 || n != 2 ||
            reads[0] != PIECE || reads[1] != 0) {
            fprintf(stderr,
                    "FAILED: %s: a piece of %ld bytes for %d asked: result %d (0 expected), %ld bytes written "
                    "(%ld expected, %s), %d reads (20480 then 0 expected): %d %d\n",
                    path, piece, PIECE, result, got, piece,
                    got == piece && memcmp(received, served, (size_t)piece) == 0 ? "the piece's" : "not the piece's", n,
                    n > 0 ? reads[0] : -1, n > 1 ? reads[1] : -1);
            ++failures;
        }
    }
    set_faults(control_port, name, "{\"export_extra\": 0}");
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
        serve(control_port, name, size, rows[i].zeros);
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
    start_library();
    const char* names[] = {"clear", "sealed"};
    for (int sealed = 0; sealed < 2; ++sealed) {
        ULVR_LoginParam login = login_param(argv[1 + sealed], atoi(argv[3]), argv[4]);
        const int32_t device = logged_in_by_record(&login);
        if (strcmp(argv[7], "longer") == 0)
            longer_pieces(device, names[sealed], control_port, argv[6]);
        else
            lowered_limits(device, names[sealed], control_port, argv[6]);
        ULVR_DevLogout(device);
    }
    expect(ULVR_UnInit() >= 0, "ULVR_UnInit", 0);
    return failures == 0 ? 0 : 1;
}
