/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so: files a device exports reach it alike from a device that speaks in clear and from
   one whose bodies travel under the payload cipher (1 to 16 zero bytes of padding behind each body,
   no length), one login each.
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
    const int ended = wait_for(0, ULVR_MSG_EXPORT_FILE, handle, -1, ANSWER_S, &result);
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

/* A line of the console log about the zero bytes in doubt, given to the row of its path. */
static void found_in_log(const char* path, int count, void* context)
{
    (void)context;
    for (int i = 0; i < row_count; ++i)
        if (strcmp(rows[i].path, path) == 0)
            rows[i].zeros_in_doubt = count;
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
        const int32_t device = logged_in_by_record(&login);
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
    expect(read_zeros_in_doubt(console, found_in_log, NULL), "the console log can be read", 0);

    /* A file that lacks zero bytes says so. */
    for (int i = 0; i < row_count; ++i) {
        const struct row* r = &rows[i];
        if (r->got >= 0 && !doubt_agrees(r->size - r->got, r->zeros_in_doubt, r->sealed)) {
            fprintf(stderr, "FAILED: %s: %ld zero bytes missing, the log names %d in doubt\n", r->path,
                    r->size - r->got, r->zeros_in_doubt);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
