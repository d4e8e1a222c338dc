/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so: it sends a file to a simulated device, exports one from it, runs the server for
   devices that register by themselves, has the device register there (through the simulator's
   control channel) and drives the registered device. Results come through the callback on the
   library's threads; the program waits for them with a mutex and a condition variable. Between,
   the careless calls: a FIFO or a folder as the file to send, a refused export, an export past the
   process's file-size limit, a media stop given the device's handle.
   Usage: customer_transfers HOST PORT PASSWORD CONTROL_PORT FOLDER */
#include "customer_devsim.h"
#include "customer_results.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#define FILE_SIZE 45000

/* How many files of the folder end in ".part", as the export's scratch files do. */
static int scratch_files(const char* folder)
{
    DIR* dir = opendir(folder);
    int found = 0;
    for (struct dirent* entry; dir != NULL && (entry = readdir(dir)) != NULL;) {
        const size_t n = strlen(entry->d_name);
        found += n > 5 && strcmp(entry->d_name + n - 5, ".part") == 0;
    }
    if (dir != NULL)
        closedir(dir);
    return found;
}

/* How many bytes from the file's start follow the device's pattern (byte i is i % 251). */
static long pattern_bytes(const char* path)
{
    FILE* in = fopen(path, "rb");
    long same = 0;
    for (int c; in != NULL && (c = fgetc(in)) != EOF; ++same)
        if (c != (int)(same % 251))
            break;
    if (in != NULL)
        fclose(in);
    return same;
}

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s HOST PORT PASSWORD CONTROL_PORT FOLDER\n", argv[0]);
        return 2;
    }
    const int control_port = atoi(argv[4]);
    struct result r;
    char path[512], exported[512], line[512];

    start_library();

    ULVR_LoginParam login = login_param(argv[1], atoi(argv[2]), argv[3]);
    const int32_t device = ULVR_DevLogin(&login, ANSWER_MS, 1);
    expect(wait_for(0, ULVR_MSG_DEV_STATE, device, 6, ANSWER_S, &r), "the device logs in", 0);

    /* A file of 45,000 bytes goes in two blocks and ends with {6, 100}. */
    snprintf(path, sizeof path, "%s/send.bin", argv[5]);
    FILE* out = fopen(path, "wb");
    for (int i = 0; out != NULL && i < FILE_SIZE; ++i)
        fputc(i % 251, out);
    if (out != NULL)
        fclose(out);
    expect(ULVR_SendFileToDev(device, "", 0, 0) == ULVR_EE_BAD_PARAM, "an empty path is refused", 0);
    const int32_t send = ULVR_SendFileToDev(device, path, 0, 0);
    expect(send > 0, "ULVR_SendFileToDev gives a transfer handle", send);
    expect(wait_for(0, ULVR_MSG_SEND_FILE, send, 6, ANSWER_S, &r), "the send ends", 0);
    expect(r.param2 == 100 && r.param3 == FILE_SIZE, "the send ends with {6, 100, 45000}", r.param2);
    expect(wait_for(0, ULVR_MSG_SEND_FILE, send, 2, ANSWER_S, &r) && r.param3 == FILE_SIZE, "stage 2 reports came", 0);

    /* An export of 45,000 bytes arrives whole. */
    snprintf(line, sizeof line, "{\"cmd\": \"set_export_file\", \"device\": \"dev\", \"size\": %d}\n", FILE_SIZE);
    expect(control(control_port, line), "the simulator takes the export file", 0);
    snprintf(exported, sizeof exported, "%s/exported.bin", argv[5]);
    const int32_t export_handle = ULVR_ExportFileFromDev(device, exported, 0, 0, 0);
    expect(export_handle > 0, "ULVR_ExportFileFromDev gives a handle", export_handle);
    expect(wait_for(0, ULVR_MSG_EXPORT_FILE, export_handle, -1, ANSWER_S, &r) && r.param1 == 0,
           "the export ends with 0", r.param1);
    expect(pattern_bytes(exported) == FILE_SIZE, "the exported file holds the device's bytes", pattern_bytes(exported));

    /* Under a file-size limit of 40 KiB (`ulimit -f 40`) the export ends with -1 and this process
       lives on, with the file exported before and no scratch file beside it (before, SIGXFSZ ended
       the process and a ".part" file stayed). */
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    limit.rlim_cur = 40 * 1024;
    expect(setrlimit(RLIMIT_FSIZE, &limit) == 0, "the file-size limit is lowered", 0);
    const int32_t limited = ULVR_ExportFileFromDev(device, exported, 0, 0, 0);
    expect(wait_for(0, ULVR_MSG_EXPORT_FILE, limited, -1, ANSWER_S, &r) && r.param1 == -1,
           "the export past the file-size limit ends with -1", r.param1);
    setrlimit(RLIMIT_FSIZE, &saved);
    expect(pattern_bytes(exported) == FILE_SIZE, "the file exported before is still there", pattern_bytes(exported));
    expect(scratch_files(argv[5]) == 0, "no scratch file is left beside it", scratch_files(argv[5]));

    /* A FIFO or a folder is no file to send: each transfer ends at once with -99995 (before, a FIFO
       held a library thread in its open for ever, and with it ULVR_UnInit). */
    char fifo[512];
    snprintf(fifo, sizeof fifo, "%s/fifo", argv[5]);
    expect(mkfifo(fifo, 0600) == 0, "a FIFO is made", 0);
    const char* irregular[] = {fifo, argv[5]};
    for (int i = 0; i < 2; ++i) {
        const int32_t irregular_send = ULVR_SendFileToDev(device, irregular[i], 0, 0);
        expect(wait_for(0, ULVR_MSG_SEND_FILE, irregular_send, 6, ANSWER_S, &r) && r.param2 == -99995,
               "a send of no regular file ends with {6, -99995}", r.param2);
        const int32_t irregular_upgrade = ULVR_DevUpgrade(device, irregular[i], 0, 0);
        expect(wait_for(0, ULVR_MSG_UPGRADE, irregular_upgrade, 6, ANSWER_S, &r) && r.param2 == -99995,
               "an upgrade from no regular file ends with {6, -99995}", r.param2);
    }

    /* A refused export reports the device's refusal and leaves the file that was there (before,
       the device's error text took its place). */
    expect(control(control_port,
                   "{\"cmd\": \"set_faults\", \"device\": \"dev\", \"faults\": {\"ret\": {\"3504\": 607}}}\n"),
           "the simulator refuses reads", 0);
    const int32_t refused = ULVR_ExportFileFromDev(device, exported, 0, 0, 0);
    expect(wait_for(0, ULVR_MSG_EXPORT_FILE, refused, -1, ANSWER_S, &r) && r.param1 == -70607,
           "the refused export ends with -70607", r.param1);
    expect(pattern_bytes(exported) == FILE_SIZE, "the file exported before is still there", pattern_bytes(exported));
    expect(control(control_port, "{\"cmd\": \"clear_faults\", \"device\": \"dev\"}\n"), "faults cleared", 0);

    /* A media stop given the device's handle ends nothing (before, the logged-in device was gone). */
    expect(ULVR_MediaStop(device) == ULVR_EE_OBJ_NOT_EXIST, "ULVR_MediaStop refuses a device handle", 0);
    expect(ULVR_MediaStopAsyn(device) == ULVR_EE_OBJ_NOT_EXIST, "ULVR_MediaStopAsyn refuses a device handle", 0);
    ULVR_CloseTransCom(device);
    expect(ULVR_DevGetSysConfig(device, "NetWork.NetCommon", 3, ANSWER_MS, 1042) >= 0, "config get is posted", 0);
    expect(wait_for(0, ULVR_MSG_GET_SYS_CONFIG, device, -1, ANSWER_S, &r) && r.param1 == 0, "the device still answers",
           r.param1);

    /* The registration server; the device registers there by itself and is driven through it. */
    const int32_t server = server_with_registered(control_port, "dev", "road-das", &r);
    const int32_t registered = ULVR_GetDASDevHandle("road-das");
    expect(registered > 0 && registered == r.object, "ULVR_GetDASDevHandle names it", registered);
    expect(ULVR_DevGetSysConfig(registered, "NetWork.NetCommon", 2, ANSWER_MS, 1042) >= 0, "config get is posted", 0);
    expect(wait_for(0, ULVR_MSG_GET_SYS_CONFIG, registered, -1, ANSWER_S, &r) && r.param1 == 0,
           "the registered device answers under its session key", r.param1);
    expect(ULVR_StopDASServer(server) == 0, "ULVR_StopDASServer", 0);
    expect(ULVR_StopDASServer(server) == ULVR_EE_OBJ_NOT_EXIST, "a second stop finds nothing", 0);

    ULVR_DevLogout(device);
    expect(ULVR_UnInit() >= 0, "ULVR_UnInit", 0);
    return failures == 0 ? 0 : 1;
}
