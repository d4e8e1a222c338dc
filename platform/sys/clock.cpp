#include "platform/sys/clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>
#include <time.h>

namespace sys {

namespace {

std::atomic<std::uint64_t> test_offset_ms{0};

// The threads in sleep_tick_ms, by the tick at which each sleep ends. The offset moves under the
// same lock, so a sleeper between its look at the clock and its wait never misses a move. Never
// destroyed: library threads may still sleep while the process exits.
struct TickSleepers {
    std::mutex lock;
    std::condition_variable changed;
    std::multiset<std::uint64_t> ends;
};

TickSleepers& Sleepers()
{
    static auto* sleepers = new TickSleepers;
    return *sleepers;
}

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
    TickSleepers& sleepers = Sleepers();
    {
        std::lock_guard<std::mutex> hold(sleepers.lock);
        test_offset_ms.fetch_add(ms, std::memory_order_relaxed);
    }
    sleepers.changed.notify_all();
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

void sleep_tick_ms(std::uint32_t ms)
{
    TickSleepers& sleepers = Sleepers();
    std::unique_lock<std::mutex> hold(sleepers.lock);
    const std::uint64_t end = tick_ms() + ms;
    const auto entry = sleepers.ends.insert(end);
    sleepers.changed.notify_all();
    // The condition variable waits on the monotonic clock, which the tick clock follows between
    // moves; a move or another sleeper's arrival wakes it early, and it looks again.
    for (std::uint64_t now = tick_ms(); now < end; now = tick_ms())
        sleepers.changed.wait_for(hold, std::chrono::milliseconds(end - now));
    sleepers.ends.erase(entry);
}

bool advance_tick_to_sleeper_for_test(std::uint32_t waitMs, std::size_t count)
{
    TickSleepers& sleepers = Sleepers();
    std::unique_lock<std::mutex> hold(sleepers.lock);
    // A sleep whose end the clock has passed is over, even before its thread has left.
    std::uint64_t now = 0;
    std::multiset<std::uint64_t>::const_iterator next;
    const auto asleep = [&] {
        now = tick_ms();
        next = sleepers.ends.upper_bound(now);
        return next != sleepers.ends.end() &&
            static_cast<std::size_t>(std::distance(next, sleepers.ends.cend())) >= count;
    };
    if (!sleepers.changed.wait_for(hold, std::chrono::milliseconds(waitMs), asleep))
        return false;
    test_offset_ms.fetch_add(*next - now, std::memory_order_relaxed);
    hold.unlock();
    sleepers.changed.notify_all();
    return true;
}

}  // namespace sys
