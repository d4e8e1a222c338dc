// The fixed login key: the AES-128 key that devices and the SDK share for the whole-login mode (the
// device's answer to the encryption probe and the login request both travel under it). Its one
// definition, read by the SDK and by the simulated devices' build; it is never logged or shown.
#pragma once

namespace ULVR_LIB {

inline constexpr char kFixedLoginKey[] = "rkvbqzmtwhxdpsuj";
static_assert(sizeof kFixedLoginKey == 17, "16 lower-case letters");

}  // namespace ULVR_LIB
