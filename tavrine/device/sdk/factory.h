// Creates the back-end of a kind for one device.
#pragma once

#include "device/sdk/prototype.h"

namespace sdk {

// Owned by the caller. Throws creating_exception for kind 0; any kind other than 0, 2 and 3 gives
// a legacy back-end.
prototype* create(int kind);

}  // namespace sdk
