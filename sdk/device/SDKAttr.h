// The SDK-wide settings that the device protocol reads: the integer attributes (the exported
// attribute calls write them) and the login password prefix. Any thread.
#pragma once

#include "include/UlvarSDK.h"
#include "strings/SZString.h"

namespace ULVR_LIB {

// Attribute ids.
enum : int {
    // Encrypted login: the probe is sent before the login, and the plain login's header byte 12 is
    // 99. Default 1.
    SDK_ATTR_ENCRYPTED_LOGIN = ULVR_ATTR_ENCRYPTED_LOGIN,
    // Refuse a login that the device's answer would downgrade to the bare password hash (a device
    // that offers no RSA, or no encryption at all). Default 0.
    SDK_ATTR_REQUIRE_ENCRYPTED_LOGIN = 1027,
};

// The attribute's value, or def when it was never set.
int GetSDKIntAttr(int id, int def);
// Returns 0.
int SetSDKIntAttr(int id, int value);

// The text put in front of the password hash in every login, and where: mode 0 in front of the
// encrypted password text, mode 1 inside the encryption, any other mode only in a login without RSA.
// A null text is the empty text (no prefix).
void SetLoginPwdPrefix(const char* prefix, int mode);
// The prefix into out; returns the mode.
int GetLoginPwdPrefix(OS::SZString& out);

}  // namespace ULVR_LIB
