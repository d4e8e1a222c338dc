#include "platform/sys/clock.h"

#include <atomic>
#include <cerrno>
#include <time.h>

namespace sys {

namespace {

std::atomic<std::uint64_t> test_offset_ms{0};

}  // namespace

std::uint64_t tick_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u +
        test_offset_ms.load(std::memory_order_relaxed);
}

void advance_tick_for_test(std::uint64_t ms)
{
    test_offset_ms.fetch_add(ms, std::memory_order_relaxed);
}

std::int64_t wall_time_ms()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool set_wall_time_s(std::int64_t seconds)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec wanted{static_cast<time_t>(seconds), now.tv_nsec};
    return clock_settime(CLOCK_REALTIME, &wanted) == 0;
}

void sleep_ms(std::uint32_t ms)
{
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace sys
