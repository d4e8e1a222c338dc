// Sets an SDK-wide integer setting for one test and restores its old value when the test ends.
// Test thread only.
#pragma once

#include "device/SDKAttr.h"

namespace sdktest {

struct SettingScope {
    SettingScope(int id, int value) : id(id), old(ULVR_LIB::GetSDKIntAttr(id, 0))
    {
        ULVR_LIB::SetSDKIntAttr(id, value);
    }
    ~SettingScope() { ULVR_LIB::SetSDKIntAttr(id, old); }
    SettingScope(const SettingScope&) = delete;
    SettingScope& operator=(const SettingScope&) = delete;
    int id;
    int old;
};

}  // namespace sdktest
