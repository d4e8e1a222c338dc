// Clocks of the SDK: one monotonic tick source for time-outs, due times and ages (with an offset
// that only tests move, so that rules of minutes are tested without waiting, and a hold that lets
// a limit pass only when a test says), the wall clock read once, and sleeps, on real time or on
// the tick clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sys {

// Waits that take this many milliseconds wait without limit.
constexpr std::uint32_t wait_forever = 0xFFFFFFFFu;

// Milliseconds on the monotonic clock plus the test offset, or where a test holds it. Any thread.
std::uint64_t tick_ms();

// Moves the tick clock forward by ms for every reader at once (tests only; never backwards).
void advance_tick_for_test(std::uint64_t ms);

// Tests only: the tick clock stands where it is for every reader until release_tick_for_test,
// and meanwhile moves only when a test moves it, so that a limit counted on it passes when the
// test says, however long a busy machine keeps the test's threads from running. Holds nest: once
// each is released, the clock goes on from where it stood. Any thread; a release without a hold
// does nothing.
void hold_tick_for_test();
void release_tick_for_test();

// Milliseconds since 1970-01-01 UTC, from one read of the real-time clock.
std::int64_t wall_time_ms();
// Sets the real-time clock to seconds since 1970 (the part below a second kept). Needs the right
// to set the clock; false without it.
bool set_wall_time_s(std::int64_t seconds);

// Sleeps ms of real time.
void sleep_ms(std::uint32_t ms);

// Sleeps until tick_ms() has moved ms past the call, whatever moved it: real time passing, or a
// test moving the clock forward (which wakes such sleepers at once). Any thread.
void sleep_tick_ms(std::uint32_t ms);

// Tests only: waits up to waitMs of real time for a thread (or for count threads at once) to
// sleep in sleep_tick_ms, then moves the tick clock to the end of the sleep that ends first;
// false when not that many slept within waitMs. Any thread.
bool advance_tick_to_sleeper_for_test(std::uint32_t waitMs, std::size_t count = 1);

}  // namespace sys
