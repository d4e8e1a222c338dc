// The entry points of the older device library that the legacy back-end uses, resolved from
// its ordinal table; a table of other functions can stand in for it (tests).
#pragma once

#include "brevik.h"

namespace sdk {

struct brevik_api {
    brevik_init_fn init = nullptr;  // ordinal 1
    brevik_connect_time_fn set_connect_time = nullptr;  // ordinal 4
    brevik_login_fn login = nullptr;  // ordinal 5
    brevik_logout_fn logout = nullptr;  // ordinal 7
    brevik_set_network_fn set_network = nullptr;  // ordinal 13
    // Ordinal 14, optional: preferred to 13 when present, since only it reaches a device whose
    // change moves it away from the address it answers at now.
    brevik_set_network_at_fn set_network_at = nullptr;

    // The library's own table.
    static brevik_api resolve();
    bool complete() const { return init && set_connect_time && login && logout && set_network; }
};

}  // namespace sdk
