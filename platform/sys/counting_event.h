// A counting wake-up event: every set releases exactly one wait, sets made while nobody waits are
// kept, so n sets release n waits and none is lost.
#pragma once

#include "platform/sys/clock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sys {

// Any thread may set and wait; several threads may wait at once.
class counting_event {
public:
    void set();
    // Takes one set, waiting at most ms milliseconds (wait_forever: no limit). True when taken.
    bool wait(std::uint32_t ms);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t count_ = 0;
};

}  // namespace sys
