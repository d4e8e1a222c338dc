#include "platform/sys/clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <time.h>

namespace sys {

namespace {

// The tick clock's test state: the offset, and while a test holds the clock the tick it stands at.
// Tests change it under the sleepers' lock (below); the version is odd while a change is made, and
// a reader whose reading overlapped a change reads again, so that no reader sees the clock step
// back as a hold begins or ends.
std::atomic<std::uint64_t> test_offset_ms{0};
std::atomic<bool> held{false};
std::atomic<std::uint64_t> held_at_ms{0};
std::atomic<std::uint64_t> version{0};
// The holds in force; under the sleepers' lock.
std::size_t holds = 0;

// The threads in sleep_tick_ms, by the tick at which each sleep ends. The clock's test state
// changes under the same lock, so a sleeper between its look at the clock and its wait never misses
// a move. Never destroyed: library threads may still sleep while the process exits.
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

std::uint64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// Changes the clock's test state; under the sleepers' lock.
template <class Change>
void change_clock(const Change& change)
{
    version.fetch_add(1);
    change();
    version.fetch_add(1);
}

// Moves the clock forward by ms; under the sleepers' lock.
void advance_locked(std::uint64_t ms)
{
    change_clock([ms] { (held.load() ? held_at_ms : test_offset_ms).fetch_add(ms); });
}

}  // namespace

std::uint64_t tick_ms()
{
    for (;;) {
        const std::uint64_t seen = version.load();
        if ((seen & 1u) == 0) {
            const std::uint64_t tick = held.load() ? held_at_ms.load() : monotonic_ms() + test_offset_ms.load();
            if (version.load() == seen)
                return tick;
        }
        std::this_thread::yield();
    }
}

void advance_tick_for_test(std::uint64_t ms)
{
    TickSleepers& sleepers = Sleepers();
    {
        std::lock_guard<std::mutex> hold(sleepers.lock);
        advance_locked(ms);
    }
    sleepers.changed.notify_all();
}

void hold_tick_for_test()
{
    std::lock_guard<std::mutex> hold(Sleepers().lock);
    if (holds++ > 0)
        return;
    change_clock([] {
        held_at_ms.store(monotonic_ms() + test_offset_ms.load());
        held.store(true);
    });
}

void release_tick_for_test()
{
    {
        std::lock_guard<std::mutex> hold(Sleepers().lock);
        if (holds == 0 || --holds > 0)
            return;
        // The offset that continues from where the clock stood (it wraps as an unsigned number
        // when less real time passed than the test moved the clock, and the sum wraps back).
        change_clock([] {
            test_offset_ms.store(held_at_ms.load() - monotonic_ms());
            held.store(false);
        });
    }
    Sleepers().changed.notify_all();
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
    // moves unless a test holds it; a move, a release or another sleeper's arrival wakes it
    // early, and it looks again.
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
    advance_locked(*next - now);
    hold.unlock();
    sleepers.changed.notify_all();
    return true;
}

}  // namespace sys
