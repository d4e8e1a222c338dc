// Reads the result code ("Ret") that every NETIP reply carries in its JSON body.
#pragma once

#include "device/netip/packet.h"

#include <cstdint>

namespace jsonaux {

// The payload minus its terminating NUL is read as JSON; netip::ret::missing (0xFFFE) when it
// is no object or has no "Ret".
std::uint16_t check_ret(const netip::packet& p);

}  // namespace jsonaux
