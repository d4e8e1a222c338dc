/*
 * Points the table's entries at the library's functions without calling them, so the library still
 * has to be started through init.
 */
#include "device/sdk/cindral_api.h"

namespace sdk {

cindral_api cindral_api::resolve()
{
    cindral_api api;
    api.init = &CindralSDK_Init;
    api.register_callback = &CindralSDK_RegisterCallback;
    api.set_local_login = &CindralSDK_Device_SetLocalUserNameAndPwd;
    api.upgrade_by_file = &CindralSDK_Device_UpgradeByFile;
    return api;
}

}  // namespace sdk
