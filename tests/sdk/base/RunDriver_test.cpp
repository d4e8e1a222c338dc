#include "base/RunDriver.h"

#include "HeldTickClock.h"
#include "RuntimeScope.h"

#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using XBASIC::CRun;
using XBASIC::CRunDriver;

namespace {

// A unit that records its runs and can block inside Run until released.
class Unit : public CRun {
public:
    explicit Unit(CRunDriver* driver, int name = 0) : CRun(driver), m_name(name) { }

    int Run() override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_threads.push_back(std::this_thread::get_id());
            if (m_order != nullptr)
                m_order->push_back(m_name);
        }
        ++m_runs;
        if (m_onRun)
            m_onRun(this);
        return 0;
    }

    std::atomic<int> m_runs{0};
    std::function<void(Unit*)> m_onRun;
    std::vector<int>* m_order = nullptr;
    std::mutex m_mutex;
    std::vector<std::thread::id> m_threads;
    int m_name;
};

// Until the condition holds; the bound only keeps a failing run from hanging.
bool WaitUntil(const std::function<bool()>& condition)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(CRunDriver, automatic_thread_count_is_the_cpu_count_clamped_to_2_to_8)
{
    struct Case {
        int requested, cpus, expected;
    };
    for (Case c :
         {Case{0, 1, 2}, Case{0, 16, 8}, Case{5, 16, 5}, Case{0, 4, 4}, Case{-3, 7, 7}, Case{19, 2, 19}, Case{0, 8, 8}})
        EXPECT_EQ(CRunDriver::ThreadCountFor(c.requested, c.cpus), c.expected) << c.requested << " on " << c.cpus;
    CRunDriver driver(3);
    EXPECT_EQ(driver.GetThreadCount(), 3);
    driver.Stop();
}

TEST(CRunDriver, to_run_on_a_queued_unit_only_marks_it_and_head_goes_first)
{
    // No threads yet: the ready list can be looked at without a worker taking from it.
    CRunDriver driver(1);
    driver.Stop();
    Unit a(&driver, 1), b(&driver, 2), c(&driver, 3);
    a.ToRun(0);
    b.ToRun(0);
    a.ToRun(0);
    EXPECT_EQ(a.GetRunState(), XBASIC::RUN_QUEUED);
    EXPECT_EQ(a.GetReRun(), 1);
    c.ToRun(1);
    EXPECT_EQ(driver.GetRun(0), &c);
    EXPECT_EQ(c.GetRunState(), 0);
    EXPECT_EQ(c.GetReRun(), 0);
    EXPECT_EQ(driver.GetRun(0), &a);
    EXPECT_EQ(driver.GetRun(0), &b);
    EXPECT_EQ(driver.GetRun(0), nullptr);
    // c ran without asking again: the next ready unit is returned, c goes idle.
    EXPECT_EQ(driver.ResposeRun(0, &c), nullptr);
    EXPECT_EQ(c.GetRunState(), XBASIC::RUN_IDLE);
    // A unit reported by the wrong thread keeps its state.
    testing::internal::CaptureStdout();
    EXPECT_EQ(driver.ResposeRun(3, &a), nullptr);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CRunDriver::XBASIC::CRunDriver::ResposeRun:202____LIB_ERRROR\r\n");
    EXPECT_EQ(a.GetRunState(), 0);
    EXPECT_EQ(driver.ResposeRun(0, &a), nullptr);
    EXPECT_EQ(driver.ResposeRun(0, &b), nullptr);
}

TEST(CRunDriver, to_run_during_run_runs_once_more_on_the_same_thread)
{
    CRunDriver driver(4);
    Unit unit(&driver);
    unit.m_onRun = [](Unit* u) {
        if (u->m_runs == 1)
            u->ToRun(0);
    };
    unit.ToRun(0);
    ASSERT_TRUE(WaitUntil([&] { return unit.GetRunState() == XBASIC::RUN_IDLE && unit.m_runs == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(unit.m_runs.load(), 2);
    EXPECT_EQ(unit.m_threads[0], unit.m_threads[1]);
    driver.Stop();
}

TEST(CRunDriver, stop_run_on_an_idle_unit_is_final)
{
    CRunDriver driver(2);
    Unit unit(&driver);
    EXPECT_EQ(unit.StopRun(), 0);
    EXPECT_EQ(unit.GetRunState(), XBASIC::RUN_STOPPED);
    unit.ToRun(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(unit.m_runs.load(), 0);
    EXPECT_EQ(unit.GetRunState(), XBASIC::RUN_STOPPED);
    driver.Stop();
}

TEST(CRunDriver, stop_run_waits_for_a_running_run_and_a_second_stop_returns_at_once)
{
    // The run lasts until the test opens it, so the stop request is seen however the threads are
    // scheduled: the second stop must come back while the first is still waiting for the run.
    CRunDriver driver(2);
    Unit unit(&driver);
    std::mutex mutex;
    std::condition_variable changed;
    bool inRun = false, open = false, finished = false;
    unit.m_onRun = [&](Unit*) {
        std::unique_lock<std::mutex> hold(mutex);
        inRun = true;
        changed.notify_all();
        changed.wait(hold, [&] { return open; });
        finished = true;
    };
    unit.ToRun(0);
    {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return inRun; });
    }
    std::atomic<bool> firstReturned{false};
    int first = 1;
    std::thread stopper([&] {
        first = unit.StopRun();
        firstReturned = true;
    });
    // The stop request stays visible for as long as the run is held open.
    while (unit.GetRunState() != XBASIC::RUN_STOP_REQUESTED)
        std::this_thread::yield();
    EXPECT_EQ(unit.StopRun(), -1);
    EXPECT_FALSE(firstReturned.load());
    {
        std::lock_guard<std::mutex> hold(mutex);
        open = true;
    }
    changed.notify_all();
    stopper.join();
    EXPECT_EQ(first, 0);
    {
        std::lock_guard<std::mutex> hold(mutex);
        EXPECT_TRUE(finished);
    }
    EXPECT_EQ(unit.GetRunState(), XBASIC::RUN_STOPPED);
    driver.Stop();
}

TEST(CRunDriver, a_unit_never_runs_on_two_threads_at_once)
{
    CRunDriver driver(8);
    Unit unit(&driver);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    unit.m_onRun = [&](Unit*) {
        if (++inside > 1)
            ++overlaps;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        --inside;
    };
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                unit.ToRun(0);
        });
    for (auto& t : posters)
        t.join();
    ASSERT_TRUE(WaitUntil([&] { return unit.GetRunState() == XBASIC::RUN_IDLE; }));
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GE(unit.m_runs.load(), 1);
    driver.Stop();
}

TEST(CRunDriver, stop_lets_the_workers_run_what_is_queued)
{
    // The stop's grace passes only when the test moves the clock, which it never does here: however
    // late a busy machine runs the workers once the blockers are let go, what is queued is run.
    sdktest::HeldTickClock held;
    CRunDriver driver(2);
    std::vector<Unit*> units;
    std::atomic<bool> release{false};
    Unit blocker(&driver);
    blocker.m_onRun = [&](Unit*) {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    Unit blocker2(&driver);
    blocker2.m_onRun = blocker.m_onRun;
    blocker.ToRun(0);
    blocker2.ToRun(0);
    ASSERT_TRUE(WaitUntil([&] { return blocker.GetRunState() >= 0 && blocker2.GetRunState() >= 0; }));
    for (int i = 0; i < 10; ++i) {
        units.push_back(new Unit(&driver, i));
        units.back()->ToRun(0);
    }
    std::thread stopper([&] { driver.Stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    stopper.join();
    for (Unit* u : units) {
        EXPECT_EQ(u->m_runs.load(), 1);
        delete u;
    }
}

TEST(CRunDriver, stop_ends_in_its_time_abandoning_a_run_that_never_returns_and_a_unit_that_keeps_asking)
{
    // Each grace time passes on the test clock once the workers have done what is theirs before
    // it, seen by their threads' ends: however late a busy machine runs a worker, it is never
    // outrun by the clock.
    sdktest::HeldTickClock held;
    const std::set<std::string> before = sdktest::LiveThreadIds();
    auto* driver = new CRunDriver(3);
    std::set<std::string> workers;
    ASSERT_TRUE(WaitUntil([&] {
        workers.clear();
        for (const std::string& id : sdktest::LiveThreadIds())
            if (before.count(id) == 0)
                workers.insert(id);
        return workers.size() == 3;
    }));
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, open = false;
    std::string stuckOn, restlessOn;
    Unit stuck(driver, 1);
    stuck.m_onRun = [&](Unit*) {
        std::unique_lock<std::mutex> hold(mutex);
        stuckOn = std::to_string(gettid());
        inside = true;
        changed.notify_all();
        changed.wait(hold, [&] { return open; });
    };
    Unit restless(driver, 2);
    restless.m_onRun = [&](Unit* u) {
        if (u->m_runs == 1) {
            std::lock_guard<std::mutex> hold(mutex);
            restlessOn = std::to_string(gettid());
        }
        u->ToRun(0);
    };
    stuck.ToRun(0);
    restless.ToRun(0);
    {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return inside; });
    }
    ASSERT_TRUE(WaitUntil([&] { return restless.m_runs.load() > 10; }));
    std::string idle;
    {
        std::lock_guard<std::mutex> hold(mutex);
        ASSERT_EQ(workers.count(stuckOn) + workers.count(restlessOn), 2u);
        for (const std::string& id : workers)
            if (id != stuckOn && id != restlessOn)
                idle = id;
    }
    const auto ended = [](const std::string& id) {
        return WaitUntil([&] { return sdktest::LiveThreadIds().count(id) == 0; });
    };
    // Nothing is asserted while standard output is captured: a failure would be lost with it. The
    // clock moves on even when a worker did not end, so that the stop returns.
    testing::internal::CaptureStdout();
    std::future<int> stopping = std::async(std::launch::async, [driver] { return driver->Stop(); });
    // The idle worker ends once the stop has begun, which has then fixed its grace time.
    const bool idleEnded = ended(idle);
    sys::advance_tick_for_test(CRunDriver::kStopGraceMs);
    // Past the grace, the restless unit's worker runs it no more and ends; the stuck one cannot.
    const bool restlessEnded = ended(restlessOn);
    sys::advance_tick_for_test(CRunDriver::kStopGraceMs);
    const int abandoned = stopping.get();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(idleEnded) << "the idle worker outlived the stop's start";
    EXPECT_TRUE(restlessEnded) << "the restless unit was run on past the grace time";
    EXPECT_EQ(abandoned, 1);
    char line[128];
    std::snprintf(line, sizeof line, "Abandoned In Run[%p]", static_cast<void*>(&stuck));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    std::snprintf(line, sizeof line, "CRunDriver::Stop---Unit[%p][]---Abandoned Queued", static_cast<void*>(&restless));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    const int runs = restless.m_runs.load();
    EXPECT_EQ(restless.GetRunState(), XBASIC::RUN_IDLE);
    // The abandoned run ends when it can; the driver lives until then.
    {
        std::lock_guard<std::mutex> hold(mutex);
        open = true;
    }
    changed.notify_all();
    delete driver;
    EXPECT_EQ(restless.m_runs.load(), runs);
}

namespace {

// Until every worker of the driver waits for a wake-up.
bool AllAsleep(CRunDriver& driver)
{
    return WaitUntil([&] { return driver.GetSleeping() == driver.GetThreadCount(); });
}

}  // namespace

TEST(CRunDriver, units_queued_behind_handlers_that_block_run_at_once_on_other_workers)
{
    // Posted back to back, so one wake-up is under way for all of them: each worker that takes a
    // unit must wake the next before its own run blocks.
    for (int blockers : {1, 3}) {
        CRunDriver driver(blockers + 1);
        ASSERT_TRUE(AllAsleep(driver));
        std::mutex mutex;
        std::condition_variable changed;
        int inside = 0;
        bool open = false;
        std::vector<std::unique_ptr<Unit>> blocked;
        for (int i = 0; i < blockers; ++i) {
            blocked.push_back(std::make_unique<Unit>(&driver, i));
            blocked.back()->m_onRun = [&](Unit*) {
                std::unique_lock<std::mutex> hold(mutex);
                ++inside;
                changed.notify_all();
                changed.wait(hold, [&] { return open; });
            };
        }
        Unit behind(&driver, blockers);
        for (auto& unit : blocked)
            unit->ToRun(0);
        behind.ToRun(0);
        EXPECT_TRUE(WaitUntil([&] { return behind.m_runs == 1; })) << blockers;
        {
            std::unique_lock<std::mutex> hold(mutex);
            EXPECT_TRUE(changed.wait_for(hold, std::chrono::minutes(1), [&] { return inside == blockers; }))
                << blockers;
            open = true;
        }
        changed.notify_all();
        for (auto& unit : blocked)
            EXPECT_TRUE(WaitUntil([&] { return unit->GetRunState() == XBASIC::RUN_IDLE; })) << blockers;
        driver.Stop();
    }
}

TEST(CRunDriver, bursts_of_posts_to_idle_units_run_every_unit)
{
    // With one woken worker on its way at a time, every unit of a burst must still be run, from
    // the head as from the tail. How many wake-ups a burst saves depends on scheduling (on a busy
    // machine each woken worker may reach the queue before the next post comes), so it is shown
    // by the idle-sessions benchmark's sleeps a second, not here; the bounds below hold under any
    // scheduling and catch a hand-on that wakes workers for nothing.
    constexpr int kBursts = 10;
    for (int head : {0, 1}) {
        CRunDriver driver(8);
        std::vector<std::unique_ptr<Unit>> units;
        for (int i = 0; i < driver.GetThreadCount(); ++i)
            units.push_back(std::make_unique<Unit>(&driver, i));
        for (int burst = 1; burst <= kBursts; ++burst) {
            ASSERT_TRUE(AllAsleep(driver));
            const std::uint64_t before = driver.GetWakeUps();
            for (auto& unit : units)
                unit->ToRun(head);
            for (auto& unit : units)
                ASSERT_TRUE(WaitUntil([&] { return unit->m_runs == burst; })) << head;
            ASSERT_TRUE(AllAsleep(driver));
            const std::uint64_t burstWakeUps = driver.GetWakeUps() - before;
            EXPECT_GE(burstWakeUps, 1u) << head << " burst " << burst;
            EXPECT_LE(burstWakeUps, units.size()) << head << " burst " << burst;
        }
        driver.Stop();
    }
}

TEST(CRunDriver, a_woken_worker_that_finds_its_unit_removed_leaves_the_next_post_a_wake_up)
{
    // The removal may come before or after the woken worker looks at the queue; either way the
    // worker's wake-up must not stay counted as under way.
    class Removed : public Unit {
    public:
        using Unit::Unit;
        void OnRunStopped() override { m_told = true; }
        std::atomic<bool> m_told{false};
    };
    CRunDriver driver(2);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(AllAsleep(driver)) << i;
        Removed removed(&driver, 0);
        Unit next(&driver, 1);
        removed.ToRun(0);
        if (i % 2 == 0) {
            EXPECT_EQ(removed.StopRun(), 0);
        } else if (driver.RemoveRunLater(&removed) == 1) {
            // Its worker tells it once the run has ended; until then the unit must stay.
            ASSERT_TRUE(WaitUntil([&] { return removed.m_told.load(); })) << i;
        }
        EXPECT_EQ(removed.GetRunState(), XBASIC::RUN_STOPPED);
        ASSERT_TRUE(AllAsleep(driver)) << i;
        next.ToRun(0);
        ASSERT_TRUE(WaitUntil([&] { return next.m_runs == 1 && next.GetRunState() == XBASIC::RUN_IDLE; })) << i;
    }
    driver.Stop();
}

TEST(CRunDriver, posts_that_race_a_worker_staying_awake_for_them_are_each_run)
{
    // Another thread posts, waits for the run and pauses before the next post: mostly for 0 to 20
    // microseconds, which keeps an idle worker awake for the post, and every fourth time for about
    // as long as it stays awake, so that the post comes just before, as or just after it gives up.
    // A post that fell between the two would never run.
    CRunDriver driver(2);
    Unit unit(&driver, 0);
    constexpr int kPosts = 8000;
    for (int i = 1; i <= kPosts; ++i) {
        unit.ToRun(0);
        // Watched without sleeping, which would make every pause a long one.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (unit.m_runs.load() < i) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "post " << i << " never ran";
        }
        const int pause = i % 4 == 0 ? static_cast<int>(CRunDriver::kSpinUs) - 8 + (i / 4) % 17 : (i * 7) % 21;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pause);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    EXPECT_TRUE(AllAsleep(driver));
    EXPECT_EQ(driver.Stop(), 0);
}

TEST(CRunDriver, a_worker_whose_waits_are_long_goes_to_sleep_at_once)
{
    // Posts two milliseconds apart: no worker stays awake for them (that would burn up to the
    // stay's length of a core for each post), yet every post runs.
    CRunDriver driver(2);
    Unit unit(&driver, 0);
    for (int i = 1; i <= 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        unit.ToRun(0);
        ASSERT_TRUE(WaitUntil([&] { return unit.m_runs == i; })) << i;
    }
    EXPECT_EQ(driver.GetSpins(), 0u);
    driver.Stop();
}
