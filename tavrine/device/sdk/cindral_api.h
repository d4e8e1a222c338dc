// The four functions of the cloud-device library that the cindral back-end calls, taken from
// the library itself; a table of other functions can stand in for it (tests).
#pragma once

#include "platform/cindral/cindral_sdk.h"

namespace sdk {

struct cindral_api {
    decltype(&CindralSDK_Init) init = nullptr;
    decltype(&CindralSDK_RegisterCallback) register_callback = nullptr;
    decltype(&CindralSDK_Device_SetLocalUserNameAndPwd) set_local_login = nullptr;
    decltype(&CindralSDK_Device_UpgradeByFile) upgrade_by_file = nullptr;

    // The library's own functions.
    static cindral_api resolve();
};

}  // namespace sdk
