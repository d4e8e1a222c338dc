#include "scripting/latched_thread.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// Counts its process() calls; takes one unit of work per call while there is any.
class counting_worker : public background::latched_thread {
public:
    explicit counting_worker(bool always_busy = false) : always_busy_(always_busy) { start(); }
    ~counting_worker() override { stop(); }

    std::atomic<int> calls{0};
    std::atomic<int> pending{0};
    std::atomic<int> done{0};

protected:
    bool process() override
    {
        ++calls;
        if (always_busy_) {
            return true;
        }
        if (pending.load() > 0) {
            --pending;
            ++done;
            return true;
        }
        return false;
    }

private:
    bool always_busy_;
};

bool wait_until(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 20000) {
            return false;
        }
        QThread::usleep(100);
    }
    return true;
}

}  // namespace

TEST(latched_thread, idle_worker_sleeps_and_stops_without_delay)
{
    auto worker = std::make_unique<counting_worker>();
    ASSERT_TRUE(wait_until([&] { return worker->calls.load() >= 1; }));
    QThread::msleep(50);
    // Asleep: no polling after the first call found nothing.
    EXPECT_EQ(worker->calls.load(), 1);
    QElapsedTimer timer;
    timer.start();
    worker.reset();
    // Its wait has no time limit: an unseen stop would never end it.
    EXPECT_LT(timer.elapsed(), 30000);
}

TEST(latched_thread, destroying_a_worker_that_is_always_busy_ends_its_loop)
{
    auto worker = std::make_unique<counting_worker>(true);
    ASSERT_TRUE(wait_until([&] { return worker->calls.load() > 100; }));
    worker.reset();
    SUCCEED();
}

TEST(latched_thread, no_wake_is_lost_between_an_empty_process_and_the_wait)
{
    counting_worker worker;
    constexpr int units = 20000;
    for (int i = 0; i < units; ++i) {
        ++worker.pending;
        worker.wake();
    }
    EXPECT_TRUE(wait_until([&] { return worker.done.load() == units; }));
}
