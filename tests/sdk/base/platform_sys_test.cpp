#include "base/TickClock.h"

#include "HeldTickClock.h"
#include "TempDir.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/sys/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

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

TEST(platform_sys, a_sleep_on_the_tick_clock_lasts_the_time_asked_when_nobody_moves_the_clock)
{
    const std::uint64_t before = sys::tick_ms();
    sys::sleep_tick_ms(30);
    EXPECT_GE(sys::tick_ms() - before, 30u);
    EXPECT_FALSE(sys::advance_tick_to_sleeper_for_test(20)) << "nobody sleeps on the tick clock now";
}

// Two threads sleep ten and five minutes on the tick clock; once both sleep, the test moves the
// clock to the end of the sleep that ends first, whichever thread arrived first, and then to the
// other's: each has slept its own time on the tick clock, and the longer one was not ended by the
// first move.
TEST(platform_sys, sleeps_on_the_tick_clock_end_when_a_test_moves_the_clock_past_them)
{
    std::uint64_t slept[2] = {0, 0};
    std::atomic<int> awake{0};
    std::vector<std::thread> sleepers;
    for (const std::uint32_t ms : {600000u, 300000u}) {
        sleepers.emplace_back([&, ms] {
            const std::uint64_t before = sys::tick_ms();
            sys::sleep_tick_ms(ms);
            slept[ms == 600000u ? 0 : 1] = sys::tick_ms() - before;
            ++awake;
        });
    }
    // The first move ends the shorter sleep only; the clock moves on once that sleeper has read it
    // (a minute only guards a hang: moving on before would end the longer sleep too).
    EXPECT_TRUE(sys::advance_tick_to_sleeper_for_test(60000, 2));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (awake.load() < 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_EQ(awake.load(), 1) << "the first move ended the shorter sleep alone";
    while (awake.load() < 2)
        sys::advance_tick_to_sleeper_for_test(10);
    for (std::thread& sleeper : sleepers)
        sleeper.join();
    EXPECT_GE(slept[0], 600000u);
    EXPECT_GE(slept[1], 300000u);
    EXPECT_LT(slept[1], 600000u) << "the shorter sleep ended at its own end";
}

// Held, the clock stands still while real time passes and moves only when the test moves it (a
// sleep on it ends only so), until the last of nested holds is released; released, it goes on
// from where it stood and follows real time again.
TEST(platform_sys, a_held_tick_clock_moves_only_when_a_test_moves_it)
{
    std::uint64_t stood = 0;
    {
        sdktest::HeldTickClock held;
        const std::uint64_t at = sys::tick_ms();
        sys::sleep_ms(30);
        EXPECT_EQ(sys::tick_ms(), at) << "real time does not move a held clock";
        sys::advance_tick_for_test(5000);
        EXPECT_EQ(sys::tick_ms(), at + 5000);
        {
            sdktest::HeldTickClock inner;
        }
        sys::sleep_ms(30);
        EXPECT_EQ(sys::tick_ms(), at + 5000) << "holds nest: the outer one still holds";
        std::atomic<bool> awake{false};
        std::uint64_t slept = 0;
        std::thread sleeper([&] {
            const std::uint64_t before = sys::tick_ms();
            sys::sleep_tick_ms(600000);
            slept = sys::tick_ms() - before;
            awake = true;
        });
        while (!awake.load())
            sys::advance_tick_to_sleeper_for_test(10);
        sleeper.join();
        EXPECT_GE(slept, 600000u);
        stood = sys::tick_ms();
    }
    const std::uint64_t released = sys::tick_ms();
    EXPECT_GE(released, stood) << "released, the clock goes on from where it stood";
    sys::sleep_ms(30);
    EXPECT_GE(sys::tick_ms() - released, 30u) << "released, the clock follows real time again";
}

// Readers on other threads never see the clock step back while holds begin and end, the clock
// moving meanwhile; each reader counts its reads, so that every one of them reads across changes.
TEST(platform_sys, readers_never_see_the_tick_clock_step_back_as_holds_begin_and_end)
{
    constexpr int kReaders = 4;
    std::atomic<bool> done{false};
    std::atomic<int> reading{0};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back([&] {
            std::uint64_t last = sys::tick_ms();
            ++reading;
            while (!done.load()) {
                const std::uint64_t now = sys::tick_ms();
                if (now < last)
                    ++backwards;
                last = now;
            }
        });
    while (reading.load() < kReaders)
        std::this_thread::yield();
    for (int change = 0; change < 2000; ++change) {
        sys::hold_tick_for_test();
        if (change % 3 == 0)
            sys::advance_tick_for_test(1);
        sys::release_tick_for_test();
    }
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(backwards.load(), 0);
}

TEST(platform_sys, wall_clock_agrees_with_the_c_library)
{
    // Read between two readings of the C library's clock (which may lag a little), however long a
    // busy machine holds the test between the three.
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    const std::int64_t ms = sys::wall_time_ms();
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_LE(before * 1000 - 1000, ms);
    EXPECT_LE(ms, after * 1000 + 2000);
}

TEST(platform_sys, cpu_count_is_at_least_one)
{
    EXPECT_GE(sys::cpu_count(), 1);
}

// The tail goes onto the end of what the destination holds, byte for byte, within one file system
// (copied by the kernel), from a memory file system to the disk and into a stream opened for
// appending (both copied through a buffer).
TEST(platform_sys, a_copied_file_tail_is_appended_byte_for_byte)
{
    TempDir disk;
    TempDir memory("/dev/shm");
    if (memory.path().empty())
        GTEST_SKIP() << "no /dev/shm";
    std::string source;
    for (std::size_t i = 0; source.size() < 300000; ++i)
        source += std::to_string(i * 2654435761u) + "\r\n";
    struct Case {
        const TempDir* from;
        long offset;
        const char* toMode;
    };
    const auto all = static_cast<long>(source.size());
    const Case cases[] = {{&disk, 0, "r+b"},     {&disk, 70001, "r+b"},  {&disk, all, "r+b"},
                          {&disk, 70001, "ab"},  {&memory, 0, "r+b"},    {&memory, 123457, "r+b"},
                          {&memory, all, "r+b"}, {&memory, 123457, "ab"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from->path() + " from " + std::to_string(c.offset) + " into " + c.toMode);
        const std::string fromPath = c.from->write("from.bin", source);
        const std::string toPath = disk.write("to.bin", "kept head\n");
        std::FILE* from = std::fopen(fromPath.c_str(), "rb");
        std::FILE* to = std::fopen(toPath.c_str(), c.toMode);
        ASSERT_NE(from, nullptr);
        ASSERT_NE(to, nullptr);
        EXPECT_TRUE(sys::copy_file_tail(from, c.offset, to));
        std::fclose(from);
        EXPECT_EQ(std::fclose(to), 0);
        EXPECT_TRUE(TempDir::read(toPath) == "kept head\n" + source.substr(static_cast<std::size_t>(c.offset)));
    }
}
