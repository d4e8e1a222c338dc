#include "base/TickClock.h"

#include "platform/sys/clock.h"
#include "platform/sys/thread.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(platform_sys, test_offset_moves_the_tick_clock_for_every_reader)
{
    const std::uint64_t before = OS::GetTickMs();
    sys::advance_tick_for_test(600000);
    const std::uint64_t after = OS::GetTickMs();
    EXPECT_GE(after - before, 600000u);
    EXPECT_LT(after - before, 660000u);
    const std::uint64_t seconds = OS::GetTickSeconds();
    const std::uint64_t ms = OS::GetTickMs();
    EXPECT_LE(seconds, ms / 1000);
    EXPECT_GE(seconds + 1, ms / 1000);
}

TEST(platform_sys, sleep_lasts_at_least_the_time_asked)
{
    const std::uint64_t before = sys::tick_ms();
    sys::sleep_ms(30);
    EXPECT_GE(sys::tick_ms() - before, 30u);
}

TEST(platform_sys, wall_clock_agrees_with_the_c_library)
{
    const std::int64_t c_seconds = static_cast<std::int64_t>(std::time(nullptr));
    const std::int64_t ms = sys::wall_time_ms();
    EXPECT_LE(c_seconds * 1000 - 1000, ms);
    EXPECT_LE(ms, c_seconds * 1000 + 2000);
}

TEST(platform_sys, cpu_count_is_at_least_one)
{
    EXPECT_GE(sys::cpu_count(), 1);
}
