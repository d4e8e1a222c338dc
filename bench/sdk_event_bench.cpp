// The SDK's counting event handing a wake-up from one thread to another (ping-pong: each round
// trip is two Set-to-wake hand-offs), against the same ping-pong over a bare mutex, condition
// variable and flag. Prints the ratio (target: 1.5 or less).
#include "ratio_reporter.h"

#include "base/XEvent.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// A bare hand-off: one waiter, one flag.
struct BareSignal {
    std::mutex mutex;
    std::condition_variable wake;
    bool set = false;

    void Set()
    {
        // The flag changes under the mutex; set without it, the change could fall between the
        // waiter's check and its sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> hold(mutex);
        set = true;
        wake.notify_one();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> hold(mutex);
        // The condition lets a Set that came before the Wait count, and sends the waiter back to
        // sleep after a spurious wake-up.
        wake.wait(hold, [this] { return set; });
        // Uses up the signal. Two Sets before one Wait would merge into one, which the ping-pong
        // avoids because each side waits for the answer before it sets again.
        set = false;
    }
};

void counting_event_handoff(benchmark::State& state)
{
    XBASIC::CXEvent ping, pong;
    std::atomic<bool> running{true};
    std::thread partner([&] {
        for (;;) {
            ping.Wait(XBASIC::XINFINITE);
            if (!running.load(std::memory_order_relaxed))
                break;
            pong.Set();
        }
    });
    for (auto _ : state) {
        ping.Set();
        pong.Wait(XBASIC::XINFINITE);
    }
    // The flag must be cleared before the last Set. The other way round, the partner could wake,
    // still read true, answer and then wait for a ping that never comes, and join would hang.
    running = false;
    ping.Set();
    partner.join();
}

void bare_condvar_handoff(benchmark::State& state)
{
    BareSignal ping, pong;
    std::atomic<bool> running{true};
    std::thread partner([&] {
        for (;;) {
            ping.Wait();
            // Relaxed order is enough: the flag is stored before the final Set, and the mutex
            // inside the signal makes that store visible to the woken thread.
            if (!running.load(std::memory_order_relaxed))
                break;
            pong.Set();
        }
    });
    for (auto _ : state) {
        ping.Set();
        pong.Wait();
    }
    running = false;
    ping.Set();
    partner.join();
}

}  // namespace

// Wall time is used because a hand-off is mostly waiting, which CPU time would miss. MinTime and
// UseRealTime both add to the names, giving the "/min_time:1.000/real_time" that main looks up.
BENCHMARK(bare_condvar_handoff)->UseRealTime()->MinTime(1.0);
BENCHMARK(counting_event_handoff)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& times = reporter.seconds_per_iteration;
    const auto measured = times.find("counting_event_handoff/min_time:1.000/real_time");
    const auto baseline = times.find("bare_condvar_handoff/min_time:1.000/real_time");
    if (measured == times.end() || baseline == times.end() || baseline->second <= 0) {
        std::printf("ratio: not measured\n");
        return 0;
    }
    // Each iteration is two hand-offs in both benchmarks, so the ratio of round trips is also the
    // ratio of single hand-offs.
    std::printf("counting event hand-off / bare mutex + condition variable hand-off: %.2f\n",
                measured->second / baseline->second);
    benchmark::Shutdown();
    return 0;
}
