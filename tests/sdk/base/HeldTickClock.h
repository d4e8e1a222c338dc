// Holds the SDK's tick clock for a scope: a limit the library counts on it (a probe's, a
// connection's, a request's) passes only when the test moves the clock, however long a busy
// machine keeps the test's threads from running. Test thread only.
#pragma once

#include "platform/sys/clock.h"

namespace sdktest {

class HeldTickClock {
public:
    HeldTickClock() { sys::hold_tick_for_test(); }
    ~HeldTickClock() { sys::release_tick_for_test(); }
    HeldTickClock(const HeldTickClock&) = delete;
    HeldTickClock& operator=(const HeldTickClock&) = delete;
};

}  // namespace sdktest
