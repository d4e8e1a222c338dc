// Stand-in for the cloud-device library: starts up, keeps callbacks and local credentials, and
// upgrades a device from a file over NETIP, reporting through the registered callback. Every
// function may be called from any thread; callbacks run on the library's own threads.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CINDRAL_EXPORT __attribute__((visibility("default")))

// handle: the upgrade's handle; message: CINDRAL_MSG_*; param1 to param3 as the message says;
// the four arguments after them are reserved (0); user: the value given at registration.
typedef int32_t (*CindralSDK_Callback)(int32_t handle, int32_t message, int32_t param1, int32_t param2, int32_t param3,
                                       int32_t reserved1, int32_t reserved2, int32_t reserved3, const char* reserved4,
                                       void* user);

// Starts the library with a JSON object of settings; of them the library reads "ServerPort", the
// TCP port at which it reaches devices. 0, or below 0 when the text is no JSON object.
CINDRAL_EXPORT int32_t CindralSDK_Init(const char* settings_json);

// Registers a callback with its user value: a handle of 0 or above, below 0 when the library is
// not started or the callback is null. Registrations live as long as the process.
CINDRAL_EXPORT int32_t CindralSDK_RegisterCallback(CindralSDK_Callback callback, void* user);

// The user name and password the library logs in with at a device's address (UTF-8). 0, below 0
// for a missing argument. The password is kept only as the hash that devices expect.
CINDRAL_EXPORT int32_t CindralSDK_Device_SetLocalUserNameAndPwd(const char* host, const char* user,
                                                                const char* password);

// Starts upgrading the device at host with the file at path: logs in, sends the file and follows
// the device's install, each wait at most wait_ms. Above 0: the upgrade's handle, and from now on
// messages for it reach the registration's callback; 0 or below when it cannot start (library
// not started, unknown registration, no credentials for host, file not readable or empty).
CINDRAL_EXPORT int32_t CindralSDK_Device_UpgradeByFile(int32_t registration, const char* host, const char* path,
                                                       int32_t wait_ms, int32_t reserved);

enum {
    // param1: CINDRAL_STATE_*.
    CINDRAL_MSG_DEVICE_STATE = 12500,
    // param1: the stage CINDRAL_STAGE_*; param2 its value; param3 the file's size.
    CINDRAL_MSG_UPGRADE_PROGRESS = 13006,
};

enum {
    CINDRAL_STATE_OFFLINE = 0,
    CINDRAL_STATE_LOGGED_IN = 6,
};

enum {
    // value: the percentage sent.
    CINDRAL_STAGE_SENDING = 2,
    CINDRAL_STAGE_SENT = 3,
    // value: the device's install report: 0 to 100 its progress, 515 installed, anything else the
    // device's reason for giving up.
    CINDRAL_STAGE_INSTALLING = 4,
    CINDRAL_STAGE_INSTALLED = 5,
    // value: 0 on success, else a negative CINDRAL_ERROR_* or the device's refusal (its "Ret")
    // negated.
    CINDRAL_STAGE_RESULT = 6,
};

enum {
    CINDRAL_ERROR_CONNECT = -10002,
    CINDRAL_ERROR_NO_REPLY = -10003,
    CINDRAL_ERROR_CONNECTION_LOST = -10004,
    CINDRAL_ERROR_FILE = -10005,
};

#ifdef __cplusplus
}
#endif
