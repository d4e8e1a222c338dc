#include "HeldTickClock.h"
#include "RuntimeScope.h"

#include "base/XTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace XBASIC;
using sdktest::Probe;
using sdktest::RuntimeScope;
using sdktest::WaitFor;

namespace {

using XTimerTest = sdktest::ProbeTest;

// Returns once a whole tick of the timer thread has come and gone since the call, with every timer
// due by then handed to the probe (true), or after a minute (false). A delayed post of no delay is
// handed on at the thread's next tick, ahead of that tick's timers; a second one, asked for once
// the first has come, goes at a later tick, behind all of them. The probe gets both.
bool TimerTicked(Probe* probe, int markerId)
{
    const auto seen = [&] {
        std::size_t n = 0;
        for (int id : probe->Ids())
            n += id == markerId ? 1 : 0;
        return n;
    };
    for (int round = 0; round < 2; ++round) {
        const std::size_t before = seen();
        XB_PostDelayMsg(probe->GetHandle(), XMSG::NewMsg(markerId), 0, 0);
        if (!WaitFor([&] { return seen() > before; }, 60000))
            return false;
    }
    return true;
}

// A probe that keeps whoever posts it the message kGateId (the timer thread, inside its tick) in
// that post until the test opens it, a minute at most, so that a failed assertion never leaves the
// timer thread stuck.
class GateProbe : public Probe {
public:
    static constexpr int kGateId = 77;

    int PushMsg(XMSG* msg, int head) override
    {
        if (msg->id == kGateId) {
            std::unique_lock<std::mutex> hold(m_gateMutex);
            m_entered = true;
            m_gateChanged.notify_all();
            m_gateChanged.wait_for(hold, std::chrono::minutes(1), [&] { return m_open; });
        }
        return Probe::PushMsg(msg, head);
    }
    // Whether a poster came into the gate within a minute.
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> hold(m_gateMutex);
        return m_gateChanged.wait_for(hold, std::chrono::minutes(1), [&] { return m_entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(m_gateMutex);
        m_open = true;
        m_gateChanged.notify_all();
    }

private:
    std::mutex m_gateMutex;
    std::condition_variable m_gateChanged;
    bool m_entered = false;
    bool m_open = false;
};

std::vector<std::uint64_t> Ticks(Probe* probe)
{
    std::vector<std::uint64_t> ticks;
    for (auto& seen : probe->History())
        ticks.push_back(seen.tick);
    return ticks;
}

}  // namespace

TEST_F(XTimerTest, period_below_20_becomes_20_silently_and_elapse_changes_say_why)
{
    Probe* probe = NewProbe();
    testing::internal::CaptureStdout();
    std::uint64_t start = sys::tick_ms();
    int id = XB_SetXTimer(probe->GetHandle(), 5, XMSG::NewMsg(700), -1);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() >= 3; }));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Three firings of a 20 ms timer take at least about 50 ms (each may come 10 ms early).
    EXPECT_GE(probe->History()[2].tick - start, 50u);

    struct Case {
        int period;
        const char* printed;
    };
    for (Case c : {Case{5, "SetXTimerElapse__PARAM__ERROR\r\n"}, Case{150, "SetXTimerElapse_Warning_Not_100*N!\r\n"},
                   Case{200, ""}}) {
        testing::internal::CaptureStdout();
        XB_SetXTimerElapse(id, c.period);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.period;
    }
    XMSG* killed = XB_KillXTimer(id);
    ASSERT_NE(killed, nullptr);
    EXPECT_EQ(killed->id, 700);
    killed->Release();
    EXPECT_EQ(XB_KillXTimer(id), nullptr);
}

TEST_F(XTimerTest, first_delay_0_fires_at_the_next_tick_and_minus_1_after_a_period)
{
    Probe* now = NewProbe();
    Probe* later = NewProbe();
    std::uint64_t start = sys::tick_ms();
    // A period of ten minutes: a first firing before it can only be the one of delay 0.
    constexpr std::uint64_t kLongPeriodMs = 600000;
    int a = XB_SetXTimer(now->GetHandle(), static_cast<int>(kLongPeriodMs), XMSG::NewMsg(1), 0);
    int b = XB_SetXTimer(later->GetHandle(), 300, XMSG::NewMsg(2), -1);
    ASSERT_TRUE(WaitFor([&] { return now->Count() == 1; }));
    EXPECT_LT(now->History()[0].tick - start, kLongPeriodMs);
    ASSERT_TRUE(WaitFor([&] { return later->Count() == 1; }));
    EXPECT_GE(later->History()[0].tick - start, 290u);
    for (int id : {a, b})
        if (XMSG* m = XB_KillXTimer(id))
            m->Release();
}

TEST_F(XTimerTest, the_handler_gets_a_fresh_copy_never_the_timers_own_message_twice)
{
    Probe* probe = NewProbe();
    probe->SetHook([this](Probe*, XMSG* m) {
        m->param2 = 99;  // a handler may change the message it was given
        WaitUntilOpen();
    });
    XMSG* timerMsg = XMSG::NewMsg(42, 1, 2, 3, nullptr, "tick", nullptr, 4);
    int id = XB_SetXTimer(probe->GetHandle(), 20, timerMsg, 0);
    // The handler sits on the first copy while the timer fires several more times.
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    OpenHandler();
    ASSERT_TRUE(WaitFor([&] { return probe->Count() >= 4; }));
    XMSG* own = XB_KillXTimer(id);
    ASSERT_EQ(own, timerMsg);
    EXPECT_EQ(own->param2, 2);
    for (auto& s : probe->History()) {
        EXPECT_NE(s.msg, timerMsg);
        EXPECT_EQ(s.id, 42);
        EXPECT_EQ(s.param1 + s.param2 * 10 + s.param3 * 100 + s.param4 * 1000, 4321);
    }
    own->Release();
}

TEST_F(XTimerTest, a_killed_timer_posts_nothing_more)
{
    Probe* probe = NewProbe();
    int id = XB_SetXTimer(probe->GetHandle(), 300, XMSG::NewMsg(1), -1);
    XMSG* m = XB_KillXTimer(id);
    ASSERT_NE(m, nullptr);
    m->Release();
    // Past its due time; a tick of the timer thread after that would have fired it.
    sys::advance_tick_for_test(400);
    ASSERT_TRUE(TimerTicked(probe, 9));
    EXPECT_EQ(probe->Ids(), (std::vector<int>{9, 9}));
    XB_SetXTimerElapse(id, 100);  // no effect on a killed timer
    sys::advance_tick_for_test(150);
    ASSERT_TRUE(TimerTicked(probe, 9));
    EXPECT_EQ(probe->Ids(), (std::vector<int>{9, 9, 9, 9}));
}

TEST_F(XTimerTest, a_killed_timers_message_armed_again_gets_a_fresh_id_and_fires)
{
    Probe* probe = NewProbe();
    XMSG* m = XMSG::NewMsg(7);
    m->AddRef();
    int first = XB_SetXTimer(probe->GetHandle(), 20, m, 0);
    XMSG* killed = XB_KillXTimer(first);
    ASSERT_EQ(killed, m);
    killed->Release();
    EXPECT_EQ(m->IsIdValid(), 0);
    int second = XB_SetXTimer(probe->GetHandle(), 20, m, 0);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(m->IdHandle(), second);
    EXPECT_TRUE(WaitFor([&] { return probe->Count() >= 1; }));
    if (XMSG* again = XB_KillXTimer(second))
        again->Release();
    m->Release();
}

TEST_F(XTimerTest, a_timer_of_a_destroyed_target_is_dropped_and_its_message_released)
{
    auto* probe = new Probe;
    XHandle h = probe->GetHandle();
    XMSG* m = XMSG::NewMsg(1);
    m->AddRef();
    int id = XB_SetXTimer(h, 20, m, 0);
    EXPECT_EQ(m->RefCount(), 2);
    DestroyObject(h, 0);
    DrainReleaseQueue();
    ASSERT_TRUE(WaitFor([&] { return m->RefCount() == 1; }));
    EXPECT_EQ(m->IdHandle(), id);
    m->Release();
}

TEST_F(XTimerTest, a_timer_held_up_for_three_periods_catches_up_once_per_tick)
{
    Probe* probe = NewProbe();
    // The clock goes halfway from the third period to the fourth and stays there: only the test
    // moves it, so the real time a busy machine spends before and after the jump brings neither the
    // third firing out of the jump nor a fourth into it.
    sdktest::HeldTickClock held;
    constexpr std::uint64_t kPeriodMs = 10000;
    const std::uint64_t start = sys::tick_ms();
    // Its due times are fixed here, whether the timer thread takes it in before the jump or after.
    int id = XB_SetXTimer(probe->GetHandle(), static_cast<int>(kPeriodMs), XMSG::NewMsg(1), -1);
    const std::uint64_t halfway = start + 3 * kPeriodMs + kPeriodMs / 2;
    const std::uint64_t now = sys::tick_ms();
    sys::advance_tick_for_test(halfway > now ? halfway - now : 0);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 3; }));
    ASSERT_TRUE(TimerTicked(probe, 9));
    EXPECT_EQ(probe->Ids(), (std::vector<int>{1, 1, 1, 9, 9}));
    auto ticks = Ticks(probe);
    // Consecutive ticks of the timer thread, not a period apart.
    EXPECT_LT(ticks[2] - ticks[0], kPeriodMs / 2);
    if (XMSG* m = XB_KillXTimer(id))
        m->Release();
}

// A period change counts from its call, as a new timer's due times do: the timer thread takes it in
// only at its next tick, which a busy machine may put off past a move of the held clock, and a
// change counted from then would put the firing past the moved clock for good. The thread is kept
// inside a tick (past where it takes changes in) while the change is asked and the clock moved.
TEST_F(XTimerTest, a_period_change_counts_from_its_call_however_late_the_timer_thread_takes_it_in)
{
    Probe* probe = NewProbe();
    auto* gate = new GateProbe;
    gate->AddRef();
    sdktest::HeldTickClock held;
    XB_PostDelayMsg(gate->GetHandle(), XMSG::NewMsg(GateProbe::kGateId), 0, 0);
    const bool entered = gate->WaitEntered();
    const int id = XB_SetXTimer(probe->GetHandle(), 600000, XMSG::NewMsg(2), -1);
    XB_SetXTimerElapse(id, 2000);
    sys::advance_tick_for_test(2000);
    gate->Open();
    EXPECT_TRUE(entered) << "the timer thread never posted the gate's message";
    EXPECT_TRUE(TimerTicked(probe, 9));
    const std::vector<int> ids = probe->Ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 1) << "the changed timer fires once, 2,000 ms after the change";
    if (XMSG* m = XB_KillXTimer(id))
        m->Release();
    XBASIC::DestroyObject(gate->GetHandle(), 0);
    XBASIC::DrainReleaseQueue();
    gate->Release();
}

TEST_F(XTimerTest, timers_due_together_post_in_the_order_they_were_set)
{
    Probe* probe = NewProbe();
    std::vector<int> ids;
    // Set in this order, all due at once.
    for (int n = 1; n <= 6; ++n)
        ids.push_back(XB_SetXTimer(probe->GetHandle(), 10000, XMSG::NewMsg(n), 0));
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 6; }));
    EXPECT_EQ(probe->Ids(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    for (int id : ids)
        if (XMSG* m = XB_KillXTimer(id))
            m->Release();
}

TEST_F(XTimerTest, a_period_change_finds_its_timer_among_thousands_and_leaves_the_others_alone)
{
    Probe* quiet = NewProbe();
    Probe* changed = NewProbe();
    std::vector<int> ids;
    for (int n = 0; n < 5000; ++n)
        ids.push_back(XB_SetXTimer(quiet->GetHandle(), 600000, XMSG::NewMsg(1), -1));
    const int id = XB_SetXTimer(changed->GetHandle(), 600000, XMSG::NewMsg(2), -1);
    XB_SetXTimerElapse(id, 100);
    ASSERT_TRUE(WaitFor([&] { return changed->Count() >= 3; }));
    EXPECT_EQ(quiet->Count(), 0u);
    if (XMSG* m = XB_KillXTimer(id))
        m->Release();
    for (int each : ids)
        if (XMSG* m = XB_KillXTimer(each))
            m->Release();
}

TEST_F(XTimerTest, delayed_posts_keep_their_order_and_fire_once)
{
    Probe* probe = NewProbe();
    XHandle h = probe->GetHandle();
    XB_PostDelayMsg(h, XMSG::NewMsg(3), 200, 0);
    XB_PostDelayMsg(h, XMSG::NewMsg(1), 100, 0);
    XB_PostDelayMsg(h, XMSG::NewMsg(2), 100, 0);
    XB_PostDelayMsg(h, XMSG::NewMsg(0), 0, 0);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 4; }));
    EXPECT_EQ(probe->Ids(), (std::vector<int>{0, 1, 2, 3}));
    ASSERT_TRUE(TimerTicked(probe, 9));
    EXPECT_EQ(probe->Ids(), (std::vector<int>{0, 1, 2, 3, 9, 9}));
}

TEST(XTimer, stop_releases_every_entry_without_posting)
{
    XMSG::SetPoolSize(16);
    CreateRunDriver(2);
    CreateXTimer();
    auto* probe = new Probe;
    probe->AddRef();
    XMSG* timerMsg = XMSG::NewMsg(1);
    XMSG* delayed = XMSG::NewMsg(2);
    timerMsg->AddRef();
    delayed->AddRef();
    XB_SetXTimer(probe->GetHandle(), 10000, timerMsg, -1);
    XB_PostDelayMsg(probe->GetHandle(), delayed, 10000, 0);
    DestroyXTimer();
    EXPECT_EQ(timerMsg->RefCount(), 1);
    EXPECT_EQ(delayed->RefCount(), 1);
    EXPECT_EQ(probe->Count(), 0u);
    EXPECT_EQ(GetXTimer(), nullptr);
    timerMsg->Release();
    delayed->Release();
    DestroyObject(probe->GetHandle(), 0);
    DestroyRunDriver();
    XMSG::ClearPool();
    DrainReleaseQueue();
    probe->Release();
}

// Library stop destroys the timer while other threads (the manager among them) may still start
// timers: a call that found the timer just before keeps it alive until it returns, and everything
// it added is released with the timer.
TEST(XTimer, calls_racing_the_timers_destruction_never_reach_a_freed_timer)
{
    XMSG::SetPoolSize(64);
    CreateXTimer();
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&stop] {
            while (!stop.load()) {
                int id = XB_SetXTimer(0x7FFFFFFF, 20, XMSG::NewMsg(1), -1);
                XB_PostDelayMsg(0x7FFFFFFF, XMSG::NewMsg(2), 5, 0);
                XB_SetXTimerElapse(id, 100);
                if (XMSG* killed = XB_KillXTimer(id))
                    killed->Release();
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    DestroyXTimer();
    EXPECT_EQ(GetXTimer(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (auto& caller : callers)
        caller.join();
    // Every message went back to the pool (or was deleted beyond its size): none is held anywhere.
    EXPECT_EQ(XMSG::GetPooledCount(), 64);
    XMSG::ClearPool();
}
