/*
 * Exercises two waiting primitives: an event that counts its sets, so that each one pays for one
 * successful wait, and a group of numbered events that a caller waits on for any or for all. A
 * wait of 0 polls without blocking, and the tests use it to prove that nothing is left over. The
 * threaded tests rely on infinite waits, so a lost set shows as a hanging test rather than as a
 * failed expectation.
 */
#include "base/XEvent.h"

#include "base/TickClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

long long ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST(XEvent, sets_made_before_anyone_waits_are_kept_one_per_wait)
{
    XBASIC::CXEvent event;
    EXPECT_NE(event.Set(), 0);
    EXPECT_NE(event.Set(), 0);
    EXPECT_NE(event.Wait(0), 0);
    EXPECT_NE(event.Wait(0), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.Wait(100), 0);
    // The bound is 5 ms below the 100 ms asked for, which tolerates a wait that ends slightly
    // early.
    EXPECT_GE(ElapsedMs(start), 95);
}

TEST(XEvent, each_set_wakes_exactly_one_of_several_waiters)
{
    XBASIC::CXEvent event;
    constexpr int waiters = 6;
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i)
        threads.emplace_back([&] {
            if (event.Wait(XBASIC::XINFINITE))
                ++woken;
        });
    for (int i = 0; i < waiters - 1; ++i)
        event.Set();
    // Wait for the released ones; the last waiter must still be waiting.
    while (woken.load() < waiters - 1)
        std::this_thread::yield();
    // Five sets have gone to five waiters, so a poll finds none left. The sixth set is made only
    // after this poll, which could otherwise take it.
    EXPECT_EQ(event.Wait(0), 0);
    EXPECT_EQ(woken.load(), waiters - 1);
    event.Set();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(woken.load(), waiters);
    EXPECT_EQ(event.Wait(0), 0);
}

TEST(XEvent, no_set_is_lost_between_many_setters_and_waiters)
{
    XBASIC::CXEvent event;
    constexpr int per_thread = 5000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < per_thread; ++n)
                event.Set();
        });
        threads.emplace_back([&] {
            for (int n = 0; n < per_thread; ++n)
                if (event.Wait(XBASIC::XINFINITE))
                    ++taken;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(taken.load(), 2 * per_thread);
    EXPECT_EQ(event.Wait(0), 0);
}

TEST(XMultipleEvent, wait_any_returns_the_signalled_index_and_resets_it)
{
    XBASIC::CXMultipleEvent events;
    EXPECT_EQ(events.Wait(0, 0), -1);  // nothing created yet
    ASSERT_EQ(events.Create(3), 0);
    EXPECT_EQ(events.Wait(0, 0), XBASIC::XWAIT_TIMEOUT);
    EXPECT_EQ(events.Set(2), 0);
    EXPECT_EQ(events.Set(1), 0);
    // Index 1 comes out first although 2 was set earlier: the lowest signalled index wins, and
    // each wait resets just the one it returns.
    EXPECT_EQ(events.Wait(0, 0), 1);
    EXPECT_EQ(events.Wait(0, 0), 2);
    EXPECT_EQ(events.Wait(0, 10), XBASIC::XWAIT_TIMEOUT);
    EXPECT_EQ(events.Set(3), -1);
    EXPECT_EQ(events.Set(-1), -1);
    EXPECT_EQ(events.Create(0), -1);
}

TEST(XMultipleEvent, wait_all_needs_every_event_and_resets_them_together)
{
    XBASIC::CXMultipleEvent events;
    ASSERT_EQ(events.Create(2), 0);
    events.Set(0);
    EXPECT_EQ(events.Wait(1, 0), XBASIC::XWAIT_TIMEOUT);
    EXPECT_EQ(events.Wait(0, 0), 0);  // still signalled: the failed wait-all reset nothing
    events.SetAll();
    EXPECT_EQ(events.Wait(1, 0), 0);
    EXPECT_EQ(events.Wait(0, 0), XBASIC::XWAIT_TIMEOUT);
}

TEST(XMultipleEvent, a_set_from_another_thread_ends_the_wait)
{
    XBASIC::CXMultipleEvent events;
    ASSERT_EQ(events.Create(4), 0);
    std::thread setter([&] { events.Set(3); });
    EXPECT_EQ(events.Wait(0, XBASIC::XINFINITE), 3);
    setter.join();
}

TEST(XEvent, waiter_may_destroy_the_event_as_soon_as_its_wait_returns)
{
    for (int round = 0; round < 200; ++round) {
        auto* event = new XBASIC::CXEvent();
        // The setter thread holds no reference of its own, so Release may destroy the event while
        // Set is still returning; 200 rounds give that overlap a chance to occur.
        event->AddRef();
        std::thread setter([event] { event->Set(); });
        EXPECT_NE(event->Wait(XBASIC::XINFINITE), 0);
        event->Release();
        setter.join();
    }
}
