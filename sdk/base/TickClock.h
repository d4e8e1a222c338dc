// The tick clock for time-outs, due times and ages: milliseconds on a monotonic clock (tests may
// move it forward through sys::advance_tick_for_test).
#pragma once

#include <cstdint>

namespace OS {

std::uint64_t GetTickMs();
// GetTickMs() / 1000, whole seconds.
std::uint64_t GetTickSeconds();

}  // namespace OS
