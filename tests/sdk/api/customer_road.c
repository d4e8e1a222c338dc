/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so, driving the whole road against a simulated device: start, login, configuration
   read and write, a raw request, a dead handle, the reset-password exchange, the firmware upgrade through the device's
   restart, logout and stop. Results come through the callback on the library's threads; this program waits for them
   with a mutex and a condition variable. Usage: customer_road HOST PORT PASSWORD FIRMWARE_FILE FIRMWARE_SIZE */
#include "customer_results.h"

#include <stdlib.h>

/* The upgrade's end: stage 6 with 100 or a negative value. */
static int wait_for_upgrade_end(int32_t upgrade, int seconds, struct result* out)
{
    int from = 0;
    while (wait_for(from, ULVR_MSG_UPGRADE, upgrade, ULVR_UPGRADE_END, seconds, out)) {
        if (out->param2 == 100 || out->param2 < 0)
            return 1;
        pthread_mutex_lock(&seen.mutex);
        for (from = 0; from < seen.count; ++from)
            if (seen.results[from].id == ULVR_MSG_UPGRADE && seen.results[from].param1 == ULVR_UPGRADE_END &&
                seen.results[from].param2 == out->param2)
                break;
        ++from;
        pthread_mutex_unlock(&seen.mutex);
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s HOST PORT PASSWORD FIRMWARE_FILE FIRMWARE_SIZE\n", argv[0]);
        return 2;
    }
    const int32_t firmware_size = (int32_t)atol(argv[5]);
    struct result r;

    start_library();

    ULVR_LoginParam login;
    memset(&login, 0, sizeof login);
    snprintf(login.szHost, sizeof login.szHost, " %s ", argv[1]);
    login.nPort = atoi(argv[2]);
    snprintf(login.szUser, sizeof login.szUser, "admin");
    snprintf(login.szPassword, sizeof login.szPassword, "%s", argv[3]);
    login.nConnectType = -1;
    const int32_t device = ULVR_DevLogin(&login, 15000, 11);
    expect(device > 0, "ULVR_DevLogin gives a device handle", device);
    expect(strcmp(login.szHost, argv[1]) == 0 && login.nConnectType == 0, "the host is trimmed and the type decided",
           login.nConnectType);
    expect(wait_for(0, ULVR_MSG_LOGIN, device, -1, 20, &r), "the login answer 12001 comes", 0);
    expect(r.param1 >= 0 && r.param3 == 1001 && r.seq == 11, "12001 says logged in, with the caller's sequence",
           r.param1);
    expect(wait_for(0, ULVR_MSG_DEV_STATE, device, 6, 20, &r), "12500 with state 6 comes", 0);
    expect(r.param2 == 0 && r.param3 > 0 && r.seq == 0, "12500 {6, 0, channels}", r.param3);

    expect(ULVR_DevGetSysConfig(device, "NetWork.NetCommon", 12, 5000, 1042) >= 0, "config get is posted", 0);
    expect(wait_for(0, ULVR_MSG_GET_SYS_CONFIG, device, -1, 20, &r), "12101 comes", 0);
    expect(r.param1 == 0 && r.seq == 12 && strstr(r.data, "TCPPort") != NULL, "12101 carries the configuration",
           r.param1);
    static const char location[] =
        "{\"Name\": \"General.Location\", \"General.Location\": {\"Language\": \"English\"}}";
    expect(ULVR_DevSetSysConfig(device, "General.Location", location, (int32_t)sizeof location, 13, 5000, 1040) >= 0,
           "config set is posted", 0);
    expect(wait_for(0, ULVR_MSG_SET_SYS_CONFIG, device, -1, 20, &r), "12102 comes", 0);
    expect(r.param1 == 0 && r.seq == 13, "12102 says stored", r.param1);
    expect(ULVR_DevGetChnConfig(device, 0, "Camera.Param", 14, 5000, 1042) >= 0, "channel config get is posted", 0);
    expect(wait_for(0, ULVR_MSG_GET_CHN_CONFIG, device, -1, 20, &r), "12103 comes", 0);
    expect(r.seq == 14, "12103 carries the caller's sequence", r.seq);
    expect(ULVR_DevSetChnConfig(device, 0, "Camera.Param", NULL, 0, 15, 5000, 1040) >= 0, "channel config set", 0);
    expect(wait_for(0, ULVR_MSG_SET_CHN_CONFIG, device, -1, 20, &r), "12104 comes", 0);
    expect(ULVR_DevSendData(device, "SystemInfo", NULL, 0, 16, 5000, 1020, 12400) >= 0, "a raw request is posted", 0);
    expect(wait_for(0, 12400, device, -1, 20, &r), "the raw answer comes with the caller's id", 0);
    expect(r.param1 == 0 && r.param3 == 1021 && r.seq == 16 && strstr(r.data, "SerialNo") != NULL,
           "the raw answer carries the device's reply", r.param1);

    /* A handle that names nothing: the code at once and the answer through the callback. */
    const int32_t dead = 0x7FFFFFF0;
    expect(ULVR_DevGetSysConfig(dead, "NetWork.NetCommon", 17, 5000, 1042) == ULVR_EE_OBJ_NOT_EXIST,
           "a dead handle gives -1239510", 0);
    expect(wait_for(0, ULVR_MSG_GET_SYS_CONFIG, dead, ULVR_EE_OBJ_NOT_EXIST, 20, &r),
           "its answer -1239510 reaches the callback", 0);
    const int32_t orphan = ULVR_DevUpgrade(dead, argv[4], 0, 15000);
    expect(orphan > 0, "an upgrade of a dead handle still has an object", orphan);
    expect(wait_for(0, ULVR_MSG_UPGRADE, orphan, ULVR_UPGRADE_END, 20, &r) && r.param2 == ULVR_EE_OBJ_NOT_EXIST,
           "that upgrade ends with {6, -1239510}", r.param2);

    /* The reset-password exchange goes without login, over a connection of its own. */
    const int32_t reset = ULVR_GetResetPswInfo(atoi(argv[2]), argv[1], "GetResetInfo", 18, 5000);
    expect(reset > 0, "ULVR_GetResetPswInfo gives a connection handle", reset);
    expect(wait_for(0, ULVR_MSG_RESET_INFO, reset, -1, 20, &r), "1651 comes", 0);
    expect(r.param2 == 0 && r.param1 > 0 && strcmp(r.text, "GetResetInfo") == 0, "1651 carries the device's answer",
           r.param2);

    expect(User_Init(0) == ULVR_EE_NOT_SUPPORTED, "User_ stubs answer -99994", 0);
    char hash[9];
    expect(ULVR_EncryptPassword("", hash, sizeof hash) == 1 && strcmp(hash, "tlJwpbo6") == 0,
           "the hash of the empty password", 0);
    expect(ULVR_EncryptPassword("admin", hash, 8) == 0, "a buffer of 8 bytes is refused", 0);

    /* The upgrade as the flashing tool starts it, through the device's restart. */
    const int first = result_count();
    const int32_t upgrade = ULVR_DevUpgrade(device, argv[4], 0, 15000);
    expect(upgrade > 0, "ULVR_DevUpgrade gives an upgrade handle", upgrade);
    expect(wait_for(first, ULVR_MSG_UPGRADE, upgrade, ULVR_UPGRADE_SENDING, 20, &r) && r.param3 == firmware_size,
           "stage 2 with the file size", r.param3);
    expect(wait_for(first, ULVR_MSG_UPGRADE, upgrade, ULVR_UPGRADE_PROGRESS, 30, &r), "stage 4 comes", 0);
    /* After 515 the device restarts; the session logs in again, within its retry delay. */
    expect(wait_for_upgrade_end(upgrade, 150, &r) && r.param2 == 100, "the upgrade ends with {6, 100}", r.param2);
    expect(wait_for(first, ULVR_MSG_UPGRADE, upgrade, ULVR_UPGRADE_END, 1, &r) && r.param2 == 50,
           "{6, 50} when the device went away to restart", r.param2);
    expect(wait_for(first, ULVR_MSG_DEV_STATE, device, 2, 1, &r), "12500 with state 2 on the restart", 0);
    expect(wait_for(first, ULVR_MSG_DEV_STATE, device, 6, 1, &r), "12500 with state 6 after it", 0);

    ULVR_DevLogout(device);
    expect(ULVR_UnInit() >= 0, "ULVR_UnInit", 0);
    const int after_stop = result_count();
    struct timespec pause = {0, 200 * 1000 * 1000};
    nanosleep(&pause, NULL);
    expect(result_count() == after_stop, "nothing reaches the callback after ULVR_UnInit", result_count());
    expect(!seen.overlapped, "the callback never ran twice at once", 0);
    return failures == 0 ? 0 : 1;
}
