/*
 * Reads the platform's millisecond tick, as it is or in whole seconds.
 */
#include "base/TickClock.h"

#include "platform/sys/clock.h"

namespace OS {

std::uint64_t GetTickMs()
{
    return sys::tick_ms();
}

std::uint64_t GetTickSeconds()
{
    return sys::tick_ms() / 1000u;
}

}  // namespace OS
