/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so: it exports files from a simulated device that speaks in clear and from one whose
   bodies travel under the payload cipher, one login each.
   "longer": a table of the device's first two pieces, each exactly the 20,480 bytes asked, shorter
   or longer than asked (by 1 to 4,000 bytes, zero or not). A piece that is not exactly 20,480
   bytes is written whole and is the last: the device is asked for "ReadSize" 0 after it and for
   nothing more, and the export reports 0, the piece's result. The file is the device's, but for
   zero bytes at its very end that the cipher's padding hides and the log line at the export's end
   names, wherever the device sent no more than asked before its last piece (piece_table says what
   is written where it did). The library's console log goes into FOLDER/console.log.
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
#define MAX_SIZE (4 * PIECE)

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
    return wait_for(0, ULVR_MSG_EXPORT_FILE, handle, -1, ANSWER_S, &r) ? r.param1 : 1;
}

/* One request on the device's link that waits for its answer. The device answers in order on the
   link: once the answer is in, whatever the library sent before has reached the simulator, such as
   the closing read an export sends just before it reports its end. Without it that read could reach
   the simulator after the next row's faults were set and take the one read they let through. */
static void settle_link(int32_t device)
{
    char config[4096];
    int32_t length = sizeof config;
    const int32_t result = ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", config, &length, ANSWER_MS, 1042);
    expect(result == 0, "a configuration round trip on the device's link", result);
}

/* A piece the device sends: its bytes, the last zeros of them zero (the rest never is). */
struct piece {
    long length;
    int zeros;
};

/* What a row of pieces left, kept for the look at the log once the library has stopped. */
struct piece_row {
    char path[512];
    int sealed;
    long want; /* bytes of the file the row wants */
    long got; /* of the exported file; -1 when there is none */
    int zeros_in_doubt; /* named by the log line at the export's end; -1 without such a line */
};

#define FIRST_KINDS 23
#define SECOND_KINDS 13
#define PIECE_ROWS (2 * (FIRST_KINDS * SECOND_KINDS + 5))
static struct piece_row piece_rows[PIECE_ROWS];
static int piece_count;
static unsigned char wanted[MAX_SIZE];

/* Whether the export reads on after the piece: a full one, or under the cipher one longer than
   asked by 1 to 14 zero bytes, which its NUL and the padding make byte for byte a full one. */
static int read_as_full(const struct piece* p, int sealed, int32_t option)
{
    if (option == PIECE)
        return 0;
    return p->length == PIECE ||
        (sealed && p->length > PIECE && p->length - PIECE <= 14 && p->zeros >= p->length - PIECE);
}

static void piece_name(const struct piece* p, char* name, size_t size)
{
    if (p->length == 0)
        snprintf(name, size, "empty");
    else if (p->length < PIECE)
        snprintf(name, size, "short-%ld%s", p->length, p->zeros > 0 ? "-ending-in-zeros" : "");
    else if (p->length == PIECE)
        snprintf(name, size, "exact");
    else
        snprintf(name, size, "longer-by-%ld-%s", p->length - PIECE, p->zeros > 0 ? "zeros" : "others");
}

/* A table of the device's first piece (exactly the 20,480 bytes asked, longer by zero bytes or by
   others) and its second (empty, short, exact, longer by 1 to 4,000 bytes, zero or not), in clear
   and under the cipher. The device sends what is left of its file as its last piece: after an
   exact second piece a short third one, after any other nothing more (a read past it is answered
   by an empty piece). Every piece that is not exactly 20,480 bytes is written whole and ends the
   export, under the cipher as in clear (but for one that the cipher makes byte for byte a full
   one, below), with "ReadSize" 0 and the piece's result (0).
   Where the device sent no more than asked before its last piece, the file is the device's file,
   but for zero bytes at its very end that the cipher's padding hides and the log line at the
   export's end names as in doubt.
   Where it did (its first piece was longer than asked and more followed), what is written is:
   - in clear, and under the cipher when the piece's bytes past the size asked are not all zero or
     are more than 14: that first piece whole, and nothing after it;
   - under the cipher, when they are 1 to 14 zero bytes: the piece is byte for byte a full one and
     taken as one, so the file is its first 20,480 bytes and then what the device sent next, read as
     any piece; those zero bytes are missing from inside the file.
   Rows of one piece asked for (option 20480), and of the 50,000-byte file whose second piece is
   longer than asked while the file goes on past it, complete the table. */
static void piece_table(int32_t device, const char* name, int sealed, int control_port, const char* folder)
{
    struct row {
        struct piece first, second;
        int32_t option;
        long tail; /* the file's bytes past the second piece that no read reaches */
    };
    static struct row rows[PIECE_ROWS / 2];
    struct piece firsts[FIRST_KINDS] = {{PIECE, 0}};
    int nf = 1;
    for (int z = 1; z <= 16; ++z)
        firsts[nf++] = (struct piece){PIECE + z, z};
    firsts[nf++] = (struct piece){PIECE + 32, 32};
    static const int others[] = {1, 14, 15, 100, 4000};
    for (int i = 0; i < 5; ++i)
        firsts[nf++] = (struct piece){PIECE + others[i], 0};
    const struct piece seconds[SECOND_KINDS] = {
        {0, 0},           {1000, 0},        {1000, 5},         {PIECE, 0},     {PIECE + 1, 1},
        {PIECE + 14, 14}, {PIECE + 15, 15}, {PIECE + 16, 16},  {PIECE + 1, 0}, {PIECE + 15, 0},
        {PIECE + 16, 0},  {PIECE + 100, 0}, {PIECE + 4000, 0},
    };
    int count = 0;
    for (int f = 0; f < nf; ++f)
        for (int k = 0; k < SECOND_KINDS; ++k)
            rows[count++] = (struct row){firsts[f], seconds[k], 0, 0};
    rows[count++] = (struct row){{PIECE + 5, 0}, {1000, 0}, PIECE, 0};
    rows[count++] = (struct row){{PIECE + 1, 1}, {1000, 0}, PIECE, 0};
    for (int i = 0; i < 3; ++i) {
        static const long longer[] = {1, 100, 4000};
        rows[count++] = (struct row){{PIECE, 0}, {PIECE + longer[i], 0}, 0, 50000 - 2 * PIECE - longer[i]};
    }
    const struct piece third = {1000, 0};
    for (int i = 0; i < count; ++i) {
        const struct row* w = &rows[i];
        /* The pieces the device sends, as far as its file goes. */
        struct piece sent[3] = {w->first, w->second, third};
        const int pieces = w->second.length == 0 ? 1 : w->second.length == PIECE ? 3 : 2;
        long size = 0;
        for (int p = 0; p < pieces; ++p) {
            for (long b = 0; b < sent[p].length; ++b)
                served[size + b] = b >= sent[p].length - sent[p].zeros ? 0 : (unsigned char)(1 + (size + b) % 253);
            size += sent[p].length;
        }
        const long device_bytes = size;
        for (long b = 0; b < w->tail; ++b, ++size)
            served[size] = (unsigned char)(1 + size % 253);
        expect(set_export_bytes(control_port, name, served, size), "the simulator takes the export file", size);
        char faults[96];
        snprintf(faults, sizeof faults, "{\"export_extra\": [%ld, %ld]}",
                 w->first.length > PIECE ? w->first.length - PIECE : 0,
                 w->second.length > PIECE ? w->second.length - PIECE : 0);
        set_faults(control_port, name, faults);
        clear_record(control_port, name);

        /* What the file must hold, and the reads the device must get: one of 20,480 for each piece
           the export reads (and for the empty answer after the last), then the closing 0. */
        int more_before_last = 0;
        for (int p = 0; p + 1 < pieces; ++p)
            more_before_last |= sent[p].length > PIECE;
        long want = 0;
        int reads_wanted = 0;
        long at = 0;
        for (int p = 0;; ++p) {
            ++reads_wanted;
            if (p == pieces)
                break;
            const int full = read_as_full(&sent[p], sealed, w->option);
            /* Zero bytes past the size asked that a piece read as full carried: lost when the device
               sends more, in doubt at the file's end when it does not. */
            const long take = full && p + 1 < pieces ? PIECE : sent[p].length;
            memcpy(wanted + want, served + at, (size_t)take);
            want += take;
            at += sent[p].length;
            if (!full)
                break;
        }
        if (!more_before_last && (want != device_bytes || memcmp(wanted, served, (size_t)want) != 0)) {
            fprintf(stderr, "FAILED: row %d: the table wants %ld bytes other than the device's %ld\n", i, want,
                    device_bytes);
            ++failures;
        }

        struct piece_row* r = &piece_rows[piece_count++];
        char first[48], second[48];
        piece_name(&w->first, first, sizeof first);
        piece_name(&w->second, second, sizeof second);
        snprintf(r->path, sizeof r->path, "%s/%s-%s-then-%s-option-%d-tail-%ld.bin", folder, name, first, second,
                 w->option, w->tail);
        r->sealed = sealed;
        r->want = want;
        r->zeros_in_doubt = -1;
        const int32_t result = export_file(device, r->path, w->option);
        r->got = read_bytes(r->path, received, sizeof received);
        /* Once a request on the link is answered, the closing read has reached the device. */
        settle_link(device);
        int reads[8];
        const int n = export_reads(control_port, name, reads, 8);
        int reads_right = n == reads_wanted + 1 && reads[n - 1] == 0;
        for (int k = 0; reads_right && k < reads_wanted; ++k)
            reads_right = reads[k] == PIECE;
        /* What arrived is the wanted file, but for zero bytes at its very end. */
        int same = r->got >= 0 && r->got <= want && memcmp(received, wanted, (size_t)r->got) == 0;
        for (long k = r->got; same && k < want; ++k)
            same = wanted[k] == 0;
        if (result != 0 || !same || !reads_right) {
            fprintf(stderr,
                    "FAILED: %s: result %d (0 expected), %ld bytes written for %ld wanted (%s), %d reads (%d of "
                    "20480 and a 0 expected): %d %d %d %d\n",
                    r->path, result, r->got, want, same ? "the wanted ones" : "not the wanted ones", n, reads_wanted,
                    n > 0 ? reads[0] : -1, n > 1 ? reads[1] : -1, n > 2 ? reads[2] : -1, n > 3 ? reads[3] : -1);
            ++failures;
        }
    }
    set_faults(control_port, name, "{\"export_extra\": 0}");
}

/* A line of the console log about the zero bytes in doubt, given to the row of its path. */
static void found_in_log(const char* path, int count, void* context)
{
    (void)context;
    for (int i = 0; i < piece_count; ++i)
        if (strcmp(piece_rows[i].path, path) == 0)
            piece_rows[i].zeros_in_doubt = count;
}

/* Reads the console log and checks each row against its line about the zero bytes in doubt: a file
   that lacks zero bytes at its end says so. */
static void check_zeros_in_doubt(const char* console)
{
    expect(read_zeros_in_doubt(console, found_in_log, NULL), "the console log can be read", 0);
    for (int i = 0; i < piece_count; ++i) {
        const struct piece_row* r = &piece_rows[i];
        if (r->got >= 0 && !doubt_agrees(r->want - r->got, r->zeros_in_doubt, r->sealed)) {
            fprintf(stderr, "FAILED: %s: %ld zero bytes at the file's end missing, the log names %d in doubt\n",
                    r->path, r->want - r->got, r->zeros_in_doubt);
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
        const int ended = wait_for(0, ULVR_MSG_EXPORT_FILE, handle, -1, ANSWER_S, &r);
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
            piece_table(device, names[sealed], sealed, control_port, argv[6]);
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
