#include "HeldTickClock.h"
#include "RuntimeScope.h"
#include "StdoutCapture.h"
#include "RunOnTestClock.h"

#include "base/TaskDriver.h"
#include "base/XBasic.h"
#include "base/XLog.h"

#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace XBASIC;
using sdktest::HeldTickClock;
using sdktest::Probe;
using sdktest::ThreadCount;
using sdktest::WaitFor;

namespace {

class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait(hold, [this] { return m_open; });
    }
    void Close()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_open = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What the callbacks saw: the order of starts and ends, and how many ran at once.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> hold(mutex);
        events.push_back(event);
    }
    bool Has(const std::string& event)
    {
        std::lock_guard<std::mutex> hold(mutex);
        for (const std::string& e : events)
            if (e == event)
                return true;
        return false;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return events;
    }
};

struct TestTask {
    std::string name;
    Journal* journal;
    Gate* gate;  // null: returns at once
};

std::atomic<std::int32_t> g_blockUntilGone{0};
std::atomic<int> g_ran{0};
std::atomic<bool> g_blockStarted{false};

int BlockUntilGone(XMSG*)
{
    g_blockStarted = true;
    while (IsObjExist(g_blockUntilGone.load()))
        sys::sleep_ms(1);
    return 0;
}

int CountRun(XMSG*)
{
    ++g_ran;
    return 0;
}

int RunTask(XMSG* msg)
{
    auto* task = static_cast<TestTask*>(msg->pUserData);
    const int now = ++task->journal->running;
    int seen = task->journal->mostAtOnce.load();
    while (now > seen && !task->journal->mostAtOnce.compare_exchange_weak(seen, now)) {
    }
    task->journal->Add(task->name + "+");
    if (task->gate != nullptr)
        task->gate->Wait();
    task->journal->Add(task->name + "-");
    --task->journal->running;
    return 0;
}

class TaskDriverTest : public sdktest::ProbeTest {
protected:
    void TearDown() override
    {
        for (auto& gate : m_gates)
            gate->Open();
        for (CXTaskDriver* driver : m_drivers) {
            DestroyObject(driver->GetHandle(), 0);
            DrainReleaseQueue();
            driver->Release();
        }
        sdktest::ProbeTest::TearDown();
    }

    CXTaskDriver* NewDriver(int maxThreads)
    {
        auto* driver = new CXTaskDriver(maxThreads);
        driver->AddRef();
        m_drivers.push_back(driver);
        return driver;
    }
    Gate* NewGate()
    {
        m_gates.push_back(std::make_unique<Gate>());
        return m_gates.back().get();
    }
    int Post(CXTaskDriver* driver, const std::string& name, Gate* gate = nullptr, XHandle sender = 0, int serial = 0,
             int timeoutMs = 0)
    {
        m_tasks.push_back(std::make_unique<TestTask>(TestTask{name, &journal, gate}));
        XMSG* msg = XMSG::NewMsgFrom(sender, 1000);
        msg->pUserData = m_tasks.back().get();
        return CXTaskDriver::PostTask(driver->GetHandle(), msg, &RunTask, serial, timeoutMs);
    }
    // Returns once the driver has handled every message posted to it before: they run in order.
    void Fence(CXTaskDriver* driver)
    {
        const std::string name = "fence-" + std::to_string(++m_fences);
        SetObjName(driver->GetHandle(), name.c_str());
        ASSERT_TRUE(WaitFor([&] { return driver->GetObjName() == name; }));
    }

    Journal journal;

private:
    std::vector<CXTaskDriver*> m_drivers;
    std::vector<std::unique_ptr<Gate>> m_gates;
    std::vector<std::unique_ptr<TestTask>> m_tasks;
    int m_fences = 0;
};

}  // namespace

TEST_F(TaskDriverTest, workers_grow_one_per_two_queued_tasks_up_to_the_maximum)
{
    const int base = ThreadCount();
    CXTaskDriver* driver = NewDriver(4);
    const XHandle sender = 0x00111111;
    Gate* gate = NewGate();
    Post(driver, "t0", gate, sender, 1);
    ASSERT_TRUE(WaitFor([&] { return journal.running == 1; }));
    Fence(driver);
    EXPECT_EQ(ThreadCount(), base + 1);
    // Serial tasks of the running task's sender stay queued: nine of them ask for four workers.
    for (int i = 1; i < 10; ++i)
        Post(driver, "t" + std::to_string(i), nullptr, sender, 1);
    Fence(driver);
    EXPECT_EQ(ThreadCount(), base + 4);
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return journal.Events().size() == 20; }));
    EXPECT_EQ(journal.mostAtOnce, 1) << "one sender's serial tasks never overlap";
}

TEST_F(TaskDriverTest, never_more_tasks_run_at_once_than_the_maximum)
{
    const int base = ThreadCount();
    CXTaskDriver* driver = NewDriver(4);
    Gate* gate = NewGate();
    for (int i = 0; i < 40; ++i)
        Post(driver, "t" + std::to_string(i), gate);
    Fence(driver);
    EXPECT_LE(ThreadCount(), base + 4);
    ASSERT_TRUE(WaitFor([&] { return journal.running == ThreadCount() - base; }));
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return journal.Events().size() == 80; }));
    EXPECT_LE(journal.mostAtOnce, 4);
    EXPECT_GE(journal.mostAtOnce, 2);
}

TEST_F(TaskDriverTest, two_tasks_queued_at_once_share_one_worker_and_a_maximum_of_1_keeps_one)
{
    const int base = ThreadCount();
    CXTaskDriver* pair = NewDriver(4);
    Gate* gate = NewGate();
    Post(pair, "a", gate);
    Post(pair, "b", gate);
    Fence(pair);
    EXPECT_EQ(ThreadCount(), base + 1);

    CXTaskDriver* single = NewDriver(4);
    CXTaskDriver::PostMaxThread(single->GetHandle(), 1);
    for (int bad : {0, 201})
        CXTaskDriver::PostMaxThread(single->GetHandle(), bad);  // ignored: stays 1
    for (int i = 0; i < 10; ++i)
        Post(single, "s" + std::to_string(i), gate);
    Fence(single);
    EXPECT_EQ(ThreadCount(), base + 2);

    CXTaskDriver* wide = NewDriver(1);
    CXTaskDriver::PostMaxThread(wide->GetHandle(), 200);
    for (int i = 0; i < 10; ++i)
        Post(wide, "w" + std::to_string(i), gate);
    Fence(wide);
    EXPECT_GT(ThreadCount(), base + 3);
    gate->Open();
}

// Only a serial task holds its sender's key: a plain task of the same sender that ended while the
// serial one still ran used to free the key, and the sender's next serial task started early.
TEST_F(TaskDriverTest, a_plain_task_ending_does_not_let_the_senders_next_serial_task_start_early)
{
    CXTaskDriver* driver = NewDriver(2);
    const XHandle sender = 0x00123456;
    Gate* holdSerial = NewGate();
    Gate* holdPlain = NewGate();
    Post(driver, "A", holdSerial, sender, 1);
    Post(driver, "B", holdPlain, sender, 0);
    // Enough queued work for a second worker, which takes B: both run at once (B is not serial).
    for (int i = 0; i < 6; ++i)
        Post(driver, "f" + std::to_string(i));
    ASSERT_TRUE(WaitFor([&] { return journal.Has("A+") && journal.Has("B+"); }));
    Post(driver, "C", nullptr, sender, 1);
    Post(driver, "S");
    Fence(driver);
    holdPlain->Open();
    // B's worker runs the fillers, then walks past C (its sender's serial task still runs) to S.
    ASSERT_TRUE(WaitFor([&] { return journal.Has("S-"); }));
    EXPECT_FALSE(journal.Has("C+"));
    holdSerial->Open();
    ASSERT_TRUE(WaitFor([&] { return journal.Has("C-"); }));
    const auto events = journal.Events();
    const auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e); };
    EXPECT_LT(at("A-"), at("C+"));
}

TEST_F(TaskDriverTest, a_task_whose_deadline_passes_while_waiting_is_answered_minus_99991_and_never_runs)
{
    CXTaskDriver* driver = NewDriver(1);
    Probe* caller = NewProbe();
    Gate* gate = NewGate();
    Post(driver, "busy", gate);
    ASSERT_TRUE(WaitFor([&] { return journal.running == 1; }));
    Post(driver, "late", nullptr, caller->GetHandle(), 0, 100);
    Post(driver, "patient", nullptr, caller->GetHandle(), 0, 0);
    Fence(driver);
    sys::advance_tick_for_test(60000);
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return journal.Has("patient-") && caller->Count() == 1; }));
    EXPECT_FALSE(journal.Has("late+"));
    const auto answer = caller->History()[0];
    EXPECT_EQ(answer.id, 1000);
    EXPECT_EQ(answer.param1, EE_PENDING_TIMEOUT);
    EXPECT_EQ(answer.sender, driver->GetHandle());
}

TEST_F(TaskDriverTest, a_task_withdrawn_by_its_caller_before_it_starts_is_dropped_silently)
{
    CXTaskDriver* driver = NewDriver(1);
    Probe* caller = NewProbe();
    Gate* gate = NewGate();
    Post(driver, "busy", gate);
    ASSERT_TRUE(WaitFor([&] { return journal.running == 1; }));
    const int id = Post(driver, "withdrawn", nullptr, caller->GetHandle());
    ASSERT_GT(id, 0);
    Post(driver, "after");
    Fence(driver);
    XMSG* taken = TakeMsgById(id);
    ASSERT_NE(taken, nullptr);
    taken->Release();
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return journal.Has("after-"); }));
    EXPECT_FALSE(journal.Has("withdrawn+"));
    EXPECT_EQ(caller->Count(), 0u);
}

TEST_F(TaskDriverTest, an_idle_worker_leaves_after_a_minute_and_a_new_task_starts_a_new_one)
{
    // Only the test moves the clock: half a minute idle is half a minute, however long a busy
    // machine takes between the steps.
    HeldTickClock held;
    const int base = ThreadCount();
    CXTaskDriver* driver = NewDriver(4);
    Post(driver, "first");
    ASSERT_TRUE(WaitFor([&] { return journal.Has("first-"); }));
    EXPECT_EQ(ThreadCount(), base + 1);
    sys::advance_tick_for_test(30000);
    Fence(driver);
    EXPECT_EQ(ThreadCount(), base + 1) << "half a minute idle is not enough";
    sys::advance_tick_for_test(31000);
    ASSERT_TRUE(WaitFor([&] { return ThreadCount() == base; }));
    Post(driver, "second");
    ASSERT_TRUE(WaitFor([&] { return journal.Has("second-"); }));
    EXPECT_EQ(ThreadCount(), base + 1);
}

// The idle minute is counted from the clock reading the worker took before its last task: a task
// that lasted 50 s leaves 10 s of it.
TEST_F(TaskDriverTest, a_worker_idles_out_a_minute_after_its_reading_before_the_last_task)
{
    // Only the test moves the clock: the 10 s left of the minute are not spent by the real time a
    // busy machine takes before the check.
    HeldTickClock held;
    const int base = ThreadCount();
    CXTaskDriver* driver = NewDriver(4);
    Gate* gate = NewGate();
    Post(driver, "long", gate);
    ASSERT_TRUE(WaitFor([&] { return journal.Has("long+"); }));
    sys::advance_tick_for_test(50000);
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return journal.Has("long-"); }));
    Fence(driver);
    EXPECT_EQ(ThreadCount(), base + 1);
    sys::advance_tick_for_test(11000);
    ASSERT_TRUE(WaitFor([&] { return ThreadCount() == base; }));
}

TEST_F(TaskDriverTest, destroying_a_driver_answers_its_waiting_tasks_minus_100000_and_refuses_later_ones)
{
    CXTaskDriver* driver = NewDriver(1);
    Probe* caller = NewProbe();
    const XHandle handle = driver->GetHandle();
    // The running serial task holds its sender's key until the driver is on its way out; the
    // waiting tasks are serial tasks of the same sender, so none starts before, and none may start
    // once the driver has left its table, however long its destruction takes to stop the workers.
    g_blockUntilGone = handle;
    g_ran = 0;
    g_blockStarted = false;
    CXTaskDriver::PostTask(handle, XMSG::NewMsgFrom(caller->GetHandle(), 1999), &BlockUntilGone, 1, 0);
    constexpr int kWaiting = 5;
    for (int i = 0; i < kWaiting; ++i)
        CXTaskDriver::PostTask(handle, XMSG::NewMsgFrom(caller->GetHandle(), 2000 + i), &CountRun, 1, 0);
    Fence(driver);
    // The worker's thread may start late: a blocking task that has not begun yet is waiting too,
    // and would be answered with the others.
    ASSERT_TRUE(WaitFor([&] { return g_blockStarted.load(); }));
    DestroyObject(handle, 0);
    ASSERT_TRUE(WaitFor([&] { return static_cast<int>(caller->Count()) >= kWaiting; }));
    // Every answer was posted before the destruction returned: a message posted to the caller now
    // comes after all of them.
    SetObjName(caller->GetHandle(), "answered");
    ASSERT_TRUE(WaitFor([&] { return caller->GetObjName() == "answered"; }));
    EXPECT_EQ(g_ran.load(), 0);
    std::vector<int> answered;
    for (const auto& seen : caller->History()) {
        if (seen.id == XMSG_SET_OBJ_NAME)
            continue;
        answered.push_back(seen.id);
        EXPECT_EQ(seen.param1, EE_DISCONNECTED);
        EXPECT_EQ(seen.sender, handle);
    }
    EXPECT_EQ(answered, (std::vector<int>{2000, 2001, 2002, 2003, 2004}));
    XMSG* late = XMSG::NewMsgFrom(caller->GetHandle(), 3000);
    late->AddRef();
    EXPECT_EQ(CXTaskDriver::PostTask(handle, late, &CountRun, 0, 0), EE_OBJ_NOT_EXIST);
    late->Release();
}

TEST(TaskDriverIndex, indexes_outside_0_to_3_are_refused_with_minus_99999)
{
    for (int index : {-1, 4}) {
        XMSG* msg = XMSG::NewMsg(1);
        msg->AddRef();
        EXPECT_EQ(XB_AddTask(msg, &CountRun, 0, 0, index), EE_BAD_PARAM);
        EXPECT_EQ(XB_SetTaskDriverMaxThread(0, 2, index), EE_BAD_PARAM);
        msg->Release();
    }
}

namespace {

Gate g_heldAtStop;
std::atomic<int> g_heldStarted{0};
std::atomic<int> g_heldEnded{0};

int HeldAtStop(XMSG*)
{
    ++g_heldStarted;
    g_heldAtStop.Wait();
    ++g_heldEnded;
    return 0;
}

// Signals when the task's message is freed: the worker has let go of the task.
class ReleaseSignal : public CXObject {
public:
    explicit ReleaseSignal(Gate& gone) : m_gone(gone) { }
    ~ReleaseSignal() override { m_gone.Open(); }

private:
    Gate& m_gone;
};

}  // namespace

// A task that runs on past the stop: the stop waits for it a bounded time, says so in the log and
// leaves it running; the driver it runs on stays whole until it ends.
TEST(TaskDriverStop, library_stop_leaves_a_task_that_runs_on_behind_with_a_log_line)
{
    // The task's state is the process's: fresh for each run of the test in one process.
    g_heldAtStop.Close();
    g_heldStarted = 0;
    g_heldEnded = 0;
    ASSERT_EQ(XB_Init(nullptr), 0);
    XB_LogSetLevel(1, 0);
    Gate gone;
    XMSG* task = XMSG::NewMsg(1000, 0, 0, 0, nullptr, "", new ReleaseSignal(gone));
    ASSERT_GT(XB_AddTask(task, &HeldAtStop, 0, 0, 2), 0);
    ASSERT_TRUE(WaitFor([] { return g_heldStarted.load() == 1; }));
    // Without a bound the stop would wait for the task for ever; the watchdog only keeps a failing
    // run from hanging, and its opening fails the test.
    std::atomic<bool> stopped{false};
    std::atomic<bool> watchdogOpened{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !stopped.load(); ++i)
            sys::sleep_ms(100);
        if (!stopped.load()) {
            watchdogOpened = true;
            g_heldAtStop.Open();
        }
    });
    std::string out;
    {
        StdoutCapture capture;
        sdktest::RunOnTestClock(XB_UnInit);
        stopped = true;
        out = capture.Text();
    }
    watchdog.join();
    EXPECT_FALSE(watchdogOpened.load()) << "the stop waited for the task";
    EXPECT_EQ(g_heldEnded.load(), 0);
    EXPECT_NE(out.find("a task still runs at library stop; it is left to finish alone"), std::string::npos) << out;
    g_heldAtStop.Open();
    gone.Wait();
    EXPECT_EQ(g_heldEnded.load(), 1);
}
