/* A program of the SDK's users written with the names the public header gives to handles and
   codes: it sees only the public header and links only libUlvarSDK.so. Built as C89 and as C99, it
   proves the names compile in both, that every handle kind is the 32-bit integer the calls always
   took, and that each code keeps the number the library's users already rely on.
   Usage: customer_names */
#include "UlvarSDK.h"

#include <stdint.h>
#include <stdio.h>

static int failures;

static void expect(int good, const char* what, long got)
{
    if (!good) {
        fprintf(stderr, "FAILED: %s (got %ld)\n", what, got);
        ++failures;
    }
}

struct named_code {
    const char* name;
    long value;
    long number;
};

#define NAMED(name, number)                                                                                            \
    {                                                                                                                  \
#name, (long)(name), number                                                                                    \
    }

static const struct named_code codes[] = {
    NAMED(ULVR_EE_OBJ_NOT_EXIST, -1239510),
    NAMED(ULVR_EE_BAD_PARAM, -99999),
    NAMED(ULVR_EE_PLAYBACK_BUSY, -99992),
    NAMED(ULVR_EE_TIMEOUT, -99991),
    NAMED(ULVR_EE_NO_CHECKER, -99990),
    NAMED(ULVR_EE_MEDIA_SEALED, -99977),
    NAMED(ULVR_CONNECT_AUTO, -1),
    NAMED(ULVR_CONNECT_IP, 0),
    NAMED(ULVR_CONNECT_ACTIVE, 1),
    NAMED(ULVR_CONNECT_P2P, 2),
    NAMED(ULVR_CONNECT_XTS, 3),
    NAMED(ULVR_CONNECT_XTC, 4),
    NAMED(ULVR_CONNECT_BY_HOST, 100),
    NAMED(ULVR_MSG_CLOUD_UPGRADE, 13011),
    NAMED(ULVR_MSG_TRANS_COM_START, 12107),
    NAMED(ULVR_MSG_TRANS_COM_WRITE, 12108),
    NAMED(ULVR_MSG_TRANS_COM_DATA, 12109),
    NAMED(ULVR_NETIP_TRANS_COM_DATA, 1581),
    NAMED(ULVR_NETIP_TRANS_COM_DATA_EX, 1583),
    NAMED(ULVR_DEV_STATE_LOST, 2),
    NAMED(ULVR_DEV_STATE_LOGGED_IN, 6),
    NAMED(ULVR_UPGRADE_RESTARTING, 1),
    NAMED(ULVR_UPGRADE_OFFLINE, 50),
    NAMED(ULVR_UPGRADE_DONE, 100),
    NAMED(ULVR_ATTR_ENCRYPTED_LOGIN, 1024),
    NAMED(ULVR_ATTR_DEV_SESSION_ID, 10000),
    NAMED(ULVR_ATTR_DEV_HOST, 10001),
    NAMED(ULVR_ATTR_DEV_PORT, 10002),
    NAMED(ULVR_ATTR_DEV_CONNECT_TYPE, 10003),
    NAMED(ULVR_MEDIA_STOPPED, 2),
    NAMED(ULVR_MEDIA_CONNECTING, 3),
    NAMED(ULVR_MEDIA_LINK_UP, 4),
    NAMED(ULVR_MEDIA_STREAMING, 8),
    NAMED(ULVR_MEDIA_RECORDING_ENDED, 9),
};

/* The exports as a user's table of entry points holds them, typed with the handle names: a
   signature that took another type would not compile here. */
struct entry_points {
    ULVR_DeviceHandle (*login)(ULVR_LoginParam*, int32_t, int32_t);
    void (*logout)(ULVR_DeviceHandle);
    ULVR_MediaHandle (*real_play)(ULVR_DeviceHandle, const ULVR_RealPlayParam*, int32_t, int32_t);
    int32_t (*media_stop)(ULVR_MediaHandle);
    ULVR_UpgradeHandle (*upgrade)(ULVR_DeviceHandle, const char*, int32_t, int32_t);
    void (*stop_cloud_upgrade)(ULVR_UpgradeHandle);
    ULVR_TransferHandle (*send_file)(ULVR_DeviceHandle, const char*, int32_t, int32_t);
    ULVR_TransComHandle (*open_trans_com)(ULVR_DeviceHandle, const char*);
    void (*close_trans_com)(ULVR_TransComHandle);
    ULVR_ServerHandle (*start_server)(const char*, int32_t);
    int32_t (*stop_server)(ULVR_ServerHandle);
    ULVR_ConnectionHandle (*reset_info)(int32_t, const char*, const char*, int32_t, int32_t);
    int32_t (*set_obj_int)(ULVR_ObjectHandle, int32_t, int32_t);
};

int main(void)
{
    const struct entry_points entries = {
        ULVR_DevLogin,           ULVR_DevLogout,       ULVR_MediaRealPlay, ULVR_MediaStop,     ULVR_DevUpgrade,
        ULVR_Stop_Upgrade_Cloud, ULVR_SendFileToDev,   ULVR_OpenTransCom,  ULVR_CloseTransCom, ULVR_StartDASServer,
        ULVR_StopDASServer,      ULVR_GetResetPswInfo, ULVR_SetObjIntAttr};
    const ULVR_DeviceHandle none = -1;
    size_t i;

    expect(sizeof(ULVR_ObjectHandle) == 4 && sizeof(ULVR_DeviceHandle) == 4 && sizeof(ULVR_MediaHandle) == 4 &&
               sizeof(ULVR_UpgradeHandle) == 4 && sizeof(ULVR_TransferHandle) == 4 &&
               sizeof(ULVR_TransComHandle) == 4 && sizeof(ULVR_ServerHandle) == 4 && sizeof(ULVR_ConnectionHandle) == 4,
           "every handle is 4 bytes", 0);
    expect(none < 0, "a handle is signed, so an error code fits it", (long)none);
    for (i = 0; i < sizeof(codes) / sizeof(codes[0]); ++i)
        expect(codes[i].value == codes[i].number, codes[i].name, codes[i].value);

    /* The library answers with the named code, not merely the same number written elsewhere. */
    expect(ULVR_Init(NULL) == ULVR_EE_BAD_PARAM, "ULVR_Init(NULL) is ULVR_EE_BAD_PARAM", 0);
    expect(entries.stop_server(none) == ULVR_EE_OBJ_NOT_EXIST, "no server under a dead handle", 0);

    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("customer_names: passed\n");
    return 0;
}
