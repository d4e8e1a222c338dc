// Runs work on the calling thread while a thread of its own moves the test clock through every
// sleep on the tick clock (sys::sleep_tick_ms) that begins meanwhile: the waits of a stop of the
// library or of its layers (ULVR_UnInit, ULVAR_UnInit, XB_UnInit), an HTTP talker's pause between
// attempts. Each such sleep ends as though its time had passed; whatever else the work waits for,
// it still waits for in real time. Test thread only.
#pragma once

#include "platform/sys/clock.h"

#include <atomic>
#include <thread>

namespace sdktest {

template <class Work>
decltype(auto) RunOnTestClock(Work&& work)
{
    struct ClockMover {
        std::atomic<bool> done{false};
        // Short waits for a sleeper, so the mover ends soon after the work.
        std::thread thread{[this] {
            while (!done.load())
                sys::advance_tick_to_sleeper_for_test(10);
        }};
        ~ClockMover()
        {
            done = true;
            thread.join();
        }
    } mover;
    return work();
}

}  // namespace sdktest
