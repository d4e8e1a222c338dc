#include "HeldTickClock.h"
#include "RuntimeScope.h"
#include "StdoutCapture.h"

#include "base/MsgBroadcast.h"
#include "base/WaitMsg.h"
#include "base/XManager.h"
#include "base/XMsgWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace XBASIC;
using sdktest::Probe;
using sdktest::RuntimeScope;
using sdktest::WaitFor;

namespace {

using ManagerTest = sdktest::ProbeTest;

// An object that answers every request with ReplyMsg (result = id * 2), optionally after a delay
// or once the test lets its answer go (a minute at most).
class Echo : public CMSGObject {
public:
    int OnMsg(XMSG* m) override
    {
        if (m->id >= 1000) {
            if (delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            if (held.valid())
                held.wait_for(std::chrono::minutes(1));
            ReplyMsg(m, m->id * 2);
        }
        return CMSGObject::OnMsg(m);
    }
    int delayMs = 0;
    std::shared_future<void> held;
};

// The id of the manager's tick timer, 0 while it runs none.
std::int64_t ManagerTickTimer()
{
    const XHandle manager = GetManagerHandle();
    CXIndex& table = GetObjectTable(manager.Table());
    auto* object = static_cast<CXManager*>(table.LockGet(manager));
    const std::int64_t id = object != nullptr ? object->GetTickTimerId() : -1;
    if (object != nullptr)
        table.UnLock(manager);
    return id;
}

}  // namespace

TEST_F(ManagerTest, delayed_messages_come_in_due_order_and_never_early)
{
    // Due a minute and two minutes on, as the test clock moves there: only the test moves it, so
    // the real time a busy machine spends meanwhile brings none of them due, and each comes as soon
    // as its due time has passed. Messages of no delay sent behind them show what the manager has
    // delivered by then; each comes at the manager's next tick, a tenth of a second on, to which
    // the clock moves for it.
    sdktest::HeldTickClock held;
    Probe* probe = NewProbe();
    XHandle h = probe->GetHandle();
    const std::uint64_t start = sys::tick_ms();
    const auto moveTo = [start](std::uint64_t ms) {
        const std::uint64_t now = sys::tick_ms();
        if (start + ms > now)
            sys::advance_tick_for_test(start + ms - now);
    };
    const auto sendNow = [h](int id) {
        SendDelayMsg(h, XMSG::NewMsg(id), 0);
        sys::advance_tick_for_test(100);
    };
    SendDelayMsg(h, XMSG::NewMsg(300), 120000);
    SendDelayMsg(h, XMSG::NewMsg(101), 60000);
    SendDelayMsg(h, XMSG::NewMsg(102), 60000);
    // The manager runs its tick from the first of them on: the clock moves for a tick once it does.
    ASSERT_TRUE(WaitFor([] { return ManagerTickTimer() != 0; }));
    sendNow(1);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 1; }));
    moveTo(59000);
    sendNow(2);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 2; }));
    moveTo(60000);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 4; }));
    sendNow(3);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 5; }));
    moveTo(120000);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 6; }));
    EXPECT_EQ(probe->Ids(), (std::vector<int>{1, 2, 101, 102, 3, 300}));
    const auto history = probe->History();
    for (const auto& [at, due] : {std::pair{2, 60000u}, std::pair{3, 60000u}, std::pair{5, 120000u}})
        EXPECT_GE(history[at].tick - start, due) << history[at].id;
}

namespace {

// An object whose end, on the manager's thread, holds that thread until the test lets it go.
class HeldEnd : public CMSGObject {
public:
    explicit HeldEnd(std::shared_future<void> release) : m_release(std::move(release)) { }
    void OnDestroy(int value) override
    {
        ending = true;
        m_release.wait();
        CMSGObject::OnDestroy(value);
    }
    std::atomic<bool> ending{false};

private:
    std::shared_future<void> m_release;
};

}  // namespace

TEST_F(ManagerTest, a_delay_counts_from_when_it_was_asked_for_while_the_manager_is_busy)
{
    // A tick past 32 bits, as on a machine up for 50 days: the request carries both its halves.
    sys::advance_tick_for_test(std::uint64_t{1} << 32);
    // Only the test moves the clock: a minute counted from the wrong moment never passes however
    // long a busy machine takes, and each of the manager's ticks comes when the clock moves to it,
    // once the manager runs its tick.
    sdktest::HeldTickClock heldClock;
    const auto nextTick = [] {
        ASSERT_TRUE(WaitFor([] { return ManagerTickTimer() != 0; }));
        sys::advance_tick_for_test(100);
    };
    Probe* probe = NewProbe();
    std::promise<void> release;
    auto* held = new HeldEnd(release.get_future().share());
    held->AddRef();
    DestroyObjectAsyn(held->GetHandle());
    ASSERT_TRUE(WaitFor([&] { return held->ending.load(); }));
    // Asked for while the manager cannot take the message; the minute passes before it can.
    SendDelayMsg(probe->GetHandle(), XMSG::NewMsg(7), 60000);
    sys::advance_tick_for_test(60000);
    release.set_value();
    // Due already at the manager's next tick: counted from when the manager took it, it would come
    // only once the clock had moved another minute.
    nextTick();
    EXPECT_TRUE(WaitFor([&] { return probe->Count() == 1; }));
    // And never early: a minute asked for now is not over at the manager's next ticks. A message
    // of no delay asked for behind it shows what the manager has delivered by then.
    SendDelayMsg(probe->GetHandle(), XMSG::NewMsg(8), 60000);
    nextTick();
    SendDelayMsg(probe->GetHandle(), XMSG::NewMsg(9), 0);
    sys::advance_tick_for_test(100);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 2; }));
    EXPECT_EQ(probe->Ids(), (std::vector<int>{7, 9}));
    held->Release();
}

TEST_F(ManagerTest, a_cancelled_delayed_message_is_never_delivered)
{
    Probe* probe = NewProbe();
    int id = SendDelayMsg(probe->GetHandle(), XMSG::NewMsg(5), 200);
    EXPECT_NE(id, 0);
    EXPECT_EQ(CancelDelayMsg(id), 0);
    SendDelayMsg(probe->GetHandle(), XMSG::NewMsg(6), 300);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 1; }));
    EXPECT_EQ(probe->Ids(), (std::vector<int>{6}));
}

TEST_F(ManagerTest, the_manager_runs_its_tick_only_while_messages_wait)
{
    Probe* probe = NewProbe();
    const auto tickTimer = ManagerTickTimer;
    EXPECT_EQ(tickTimer(), 0);
    SendDelayMsg(probe->GetHandle(), XMSG::NewMsg(1), 50);
    ASSERT_TRUE(WaitFor([&] { return tickTimer() != 0; }));
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return tickTimer() == 0; }));
    SendDelayMsg(probe->GetHandle(), XMSG::NewMsg(2), 50);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 2; }));
}

TEST_F(ManagerTest, an_unknown_message_to_the_manager_is_printed)
{
    StdoutCapture capture;
    SendMsg(GetManagerHandle(), XMSG::NewMsg(21));
    // Nobody answers such a message.
    XMSG* reply = SendMsgAndWait(GetManagerHandle(), XMSG::NewMsg(21), 300);
    // The manager handles it on a worker, which prints the line when it does.
    const bool printed = WaitFor([&] { return capture.Peek().find("NO DEAL MSG[21]") != std::string::npos; });
    const std::string out = capture.Text();
    EXPECT_EQ(reply, nullptr);
    EXPECT_TRUE(printed);
    EXPECT_NE(out.find(">>>>>>>>>>>>Waning:NO DEAL MSG[21]<<<<<<<<<<<<\n"), std::string::npos) << out;
}

TEST_F(ManagerTest, send_and_wait_returns_the_request_answered)
{
    auto* echo = new Echo;
    XHandle h = echo->GetHandle();
    XMSG* reply = SendMsgAndWait(h, XMSG::NewMsg(1000, 1), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->id, 1000);
    EXPECT_EQ(reply->param1, 2000);
    EXPECT_EQ(static_cast<int>(reply->sender), static_cast<int>(h));
    reply->Release();
    DestroyObject(h, 0);
    DrainReleaseQueue();
}

TEST_F(ManagerTest, send_and_wait_with_time_out_0_waits_for_a_late_answer)
{
    auto* echo = new Echo;
    echo->delayMs = 1200;
    XHandle h = echo->GetHandle();
    XMSG* reply = SendMsgAndWait(h, XMSG::NewMsg(1000), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->param1, 2000);
    reply->Release();
    DestroyObject(h, 0);
    DrainReleaseQueue();
}

TEST_F(ManagerTest, send_and_wait_to_a_dead_handle_answers_at_once)
{
    auto start = std::chrono::steady_clock::now();
    // The limit is long: an answer that waited for it would take a minute.
    XMSG* reply = SendMsgAndWait(XHandle::Make(3, 200, 6), XMSG::NewMsg(1234, 5), 60000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->id, 1234);
    EXPECT_EQ(reply->param1, EE_OBJ_NOT_EXIST);
    EXPECT_EQ(reply->RefCount(), 1);
    reply->Release();
}

TEST_F(ManagerTest, send_and_wait_times_out_with_null)
{
    // The answer is held until the wait has returned: only the time-out can end it.
    std::promise<void> answer;
    auto* echo = new Echo;
    echo->held = answer.get_future().share();
    XHandle h = echo->GetHandle();
    XMSG* reply = SendMsgAndWait(h, XMSG::NewMsg(1000), 50);
    answer.set_value();
    EXPECT_EQ(reply, nullptr);
    DestroyObject(h, 0);
    DrainReleaseQueue();
}

TEST_F(ManagerTest, a_wait_for_1001_ignores_1002_that_comes_first)
{
    SWaitObj* wait = CreateWaitObj();
    SendMsg(wait->handle, XMSG::NewMsg(1002, 1));
    SendMsg(wait->handle, XMSG::NewMsg(1001, 2));
    XMSG* reply = WaitReply(wait, 60000, 1001);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->id, 1001);
    EXPECT_EQ(reply->param1, 2);
    reply->Release();
    DrainReleaseQueue();
}

// The waiting thread calls through a handle of the wait object's table after the answer was posted
// and before it waits. With the wait object's queue lock held from construction to the wait, the
// replier blocked inside the post while holding that table's lock, and the two threads deadlocked.
TEST_F(ManagerTest, a_waiting_thread_may_call_through_handles_before_it_waits)
{
    SWaitObj* wait = CreateWaitObj();
    // An object in the same table as the wait object.
    std::vector<Probe*> probes;
    Probe* neighbour = nullptr;
    while (neighbour == nullptr) {
        probes.push_back(NewProbe());
        if (probes.back()->GetHandle().Table() == wait->handle.Table())
            neighbour = probes.back();
    }
    SetObjIntAttr(neighbour->GetHandle(), 1, 42);
    auto replied = std::async(std::launch::async, [&] { return SendMsg(wait->handle, XMSG::NewMsg(1001, 7)); });
    ASSERT_EQ(replied.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(replied.get(), 0);
    EXPECT_EQ(GetObjIntAttr(neighbour->GetHandle(), 1, 0), 42);
    XMSG* reply = WaitReply(wait, 60000, 1001);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->param1, 7);
    reply->Release();
}

TEST_F(ManagerTest, destroy_on_reply_ends_the_target_on_the_answer_or_after_the_time_out)
{
    int live = Probe::Live().load();
    // A time-out of ten minutes, which only the test clock brings: however long a busy machine
    // takes, the silent target outlives the wait until the clock moves.
    auto* silent = new Probe;
    silent->AddRef();
    XHandle silentHandle = silent->GetHandle();
    DestroyOnReply(silentHandle, XMSG::NewMsg(1000), 600000, 1000);
    ASSERT_TRUE(WaitFor([&] { return silent->Count() == 1; }));
    // Its time-out waits at the manager; a message of no delay asked for behind it shows that the
    // manager's ticks have come and gone without ending the target.
    SendDelayMsg(silentHandle, XMSG::NewMsg(2), 0);
    ASSERT_TRUE(WaitFor([&] { return silent->Count() == 2; }));
    EXPECT_EQ(IsObjExist(silentHandle), 1);
    sys::advance_tick_for_test(600000);
    ASSERT_TRUE(WaitFor([&] { return IsObjExist(silentHandle) == 0; }));
    silent->Release();

    auto* echo = new Echo;
    XHandle echoHandle = echo->GetHandle();
    // With a time-out of ten minutes, an end within the wait can only be the answer's.
    DestroyOnReply(echoHandle, XMSG::NewMsg(1000), 600000, 1000);
    ASSERT_TRUE(WaitFor([&] { return IsObjExist(echoHandle) == 0; }));
    ASSERT_TRUE(WaitFor([&] { return sdktest::RegisteredObjects() == 1; }));  // the manager
    // A handle is gone before its destruction is through: the probe reaches the release queue
    // only after that, on the worker that destroys it.
    EXPECT_TRUE(WaitFor([&] {
        DrainReleaseQueue();
        return Probe::Live().load() == live;
    }));
}

namespace {

int CollectWindow(void* context, int, int, const SHwndMsg* msg)
{
    static_cast<std::vector<int>*>(context)->push_back(msg->id * 10 + (msg->param1 == EE_CANCELLED));
    return 1;
}

}  // namespace

TEST_F(ManagerTest, broadcast_reaches_handles_and_windows_in_order)
{
    Probe* a = NewProbe();
    std::vector<int> window;
    SXMsgWindow record{&CollectWindow, &window};
    CMsgBroadcast& broadcast = CMsgBroadcast::Instance();
    SMsgReceiver toHandle{a->GetHandle(), nullptr};
    SMsgReceiver toWindow{0, &record};
    broadcast.AddListener(777, toHandle);
    broadcast.AddListener(777, toHandle);
    broadcast.AddListener(777, toWindow);
    broadcast.Broadcast(XMSG::NewMsg(777));
    ASSERT_TRUE(WaitFor([&] { return a->Count() == 1; }));
    EXPECT_EQ(window, (std::vector<int>{7770}));
    broadcast.RemoveListener(777, toHandle);
    broadcast.Broadcast(XMSG::NewMsg(777));
    EXPECT_EQ(window, (std::vector<int>{7770, 7770}));
    broadcast.RemoveListener(777, toWindow);

    int pooled = XMSG::GetPooledCount();
    broadcast.Broadcast(XMSG::NewMsg(778));
    EXPECT_EQ(XMSG::GetPooledCount(), pooled);

    SMsgReceiver none;
    XMSG* held = XMSG::NewMsg(1);
    held->AddRef();
    EXPECT_EQ(none.Send(held), 0);
    SMsgReceiver dead{XHandle(0x7FFFFFFF), nullptr};
    EXPECT_EQ(dead.Send(held), EE_OBJ_NOT_EXIST);
    EXPECT_EQ(held->RefCount(), 1);
    held->Release();
}

namespace {

// A window record that counts the calls it gets after its receiver was removed.
struct CountingWindow {
    SXMsgWindow record{&CountingWindow::Proc, this};
    std::atomic<int> calls{0};
    std::atomic<bool> removed{false};
    std::atomic<int> late{0};
    static int Proc(void* context, int, int, const SHwndMsg*)
    {
        auto* self = static_cast<CountingWindow*>(context);
        ++self->calls;
        if (self->removed.load())
            ++self->late;
        return 1;
    }
};

// An object that counts the messages pushed into its queue after its receiver was removed.
class CountingQueue : public CMSGObject {
public:
    int PushMsg(XMSG* msg, int head) override
    {
        ++pushes;
        if (removed.load())
            ++late;
        return CMSGObject::PushMsg(msg, head);
    }
    std::atomic<int> pushes{0};
    std::atomic<bool> removed{false};
    std::atomic<int> late{0};
};

}  // namespace

TEST_F(ManagerTest, no_delivery_reaches_a_receiver_after_remove_listener_has_returned)
{
    constexpr int kId = 4242;
    CMsgBroadcast& broadcast = CMsgBroadcast::Instance();
    std::atomic<bool> stop{false};
    std::vector<std::thread> broadcasters;
    for (int i = 0; i < 3; ++i) {
        broadcasters.emplace_back([&] {
            while (!stop.load())
                broadcast.Broadcast(XMSG::NewMsg(kId));
        });
    }
    int late = 0;
    for (int round = 0; round < 200; ++round) {
        auto window = std::make_unique<CountingWindow>();
        auto* queue = new CountingQueue;
        queue->AddRef();
        SMsgReceiver toWindow{0, &window->record};
        SMsgReceiver toQueue{queue->GetHandle(), nullptr};
        broadcast.AddListener(kId, toWindow);
        broadcast.AddListener(kId, toQueue);
        ASSERT_TRUE(WaitFor([&] { return window->calls.load() > 0 && queue->pushes.load() > 0; }));
        broadcast.RemoveListener(kId, toWindow);
        window->removed = true;
        broadcast.RemoveListener(kId, toQueue);
        queue->removed = true;
        // A broadcast already under way must not outlive the removal: the record goes right away.
        late += window->late.load();
        window.reset();
        late += queue->late.load();
        DestroyObject(queue->GetHandle(), 0);
        DrainReleaseQueue();
        late += queue->late.load();
        queue->Release();
    }
    stop = true;
    for (std::thread& t : broadcasters)
        t.join();
    EXPECT_EQ(late, 0);
}

TEST(ManagerStop, objects_left_at_stop_are_reported_by_address_and_name_and_their_handles_closed)
{
    Probe* forgotten;
    XHandle h;
    std::string out;
    {
        RuntimeScope runtime(2);
        forgotten = new Probe;
        forgotten->AddRef();
        h = forgotten->GetHandle();
        SetObjTypeName(h, "Forgotten");
        ASSERT_TRUE(WaitFor([&] { return forgotten->GetTypeName() == "Forgotten"; }));
        testing::internal::CaptureStdout();
    }
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    char line[256];
    std::snprintf(line, sizeof line,
                  "CMSGObject::UnInit---Object[%p]---Not Destory\r\n"
                  "CMSGObject::UnInit---Object[%p]---Forgotten_%d---Handle[%d] Closed\r\n",
                  static_cast<void*>(forgotten), static_cast<void*>(forgotten), static_cast<int>(h),
                  static_cast<int>(h));
    EXPECT_EQ(out, line);
    EXPECT_EQ(IsObjExist(h), 0);
    EXPECT_EQ(DetachObject(h), nullptr);
    // The report neither destroys nor releases: the table's reference and the test's are still held.
    EXPECT_EQ(forgotten->RefCount(), 2);
    forgotten->Release();
    forgotten->Release();
}

namespace {

// An object that lets go of another as it ends, as a device lets go of its media links and a server
// of its connections: it asks the manager for that one's destruction.
class Owner : public CMSGObject {
public:
    explicit Owner(XHandle child) : m_child(child) { }
    void OnDestroy(int value) override
    {
        DestroyObjectAsyn(m_child);
        CMSGObject::OnDestroy(value);
    }

private:
    XHandle m_child;
};

}  // namespace

// The stop comes while the manager's handler is held and a destruction waits in its queue: one
// that an owner let go of (DestroyObjectAsyn, as a device lets go of its media links as it ends),
// one that an object asked for itself, or that of an owner that lets go of the object as it ends
// (the manager's handle is dead by then). The stop carries it out: the object is not left behind,
// and the table's reference of it is released.
TEST(ManagerStop, destructions_still_asked_of_the_manager_at_stop_are_carried_out)
{
    const struct {
        const char* name;
        std::function<void(Probe*)> ask;
    } cases[] = {
        {"let go of by its owner", [](Probe* p) { DestroyObjectAsyn(p->GetHandle()); }},
        {"let go of by an owner that the stop ends",
         [](Probe* p) { DestroyObjectAsyn((new Owner(p->GetHandle()))->GetHandle()); }},
        {"let go of by an owner that the stop ends, whose own owner the stop ends",
         [](Probe* p) {
             const XHandle owner = (new Owner(p->GetHandle()))->GetHandle();
             DestroyObjectAsyn((new Owner(owner))->GetHandle());
         }},
        {"asked for by itself",
         [](Probe* p) {
             p->SetHook([](Probe* self, XMSG* m) {
                 if (m->id == 3)
                     self->DestroySelf();
             });
             SendMsg(p->GetHandle(), XMSG::NewMsg(3));
             ASSERT_TRUE(WaitFor([&] { return p->Count() == 1; }));
         }},
    };
    for (const auto& c : cases) {
        auto* runtime = new RuntimeScope(2);
        const XHandle manager = GetManagerHandle();
        std::promise<void> release;
        auto* held = new HeldEnd(release.get_future().share());
        held->AddRef();
        DestroyObjectAsyn(held->GetHandle());
        ASSERT_TRUE(WaitFor([&] { return held->ending.load(); }));
        auto* asked = new Probe;
        asked->AddRef();
        c.ask(asked);
        testing::internal::CaptureStdout();
        std::thread stopper([runtime] { delete runtime; });
        // The manager has left the table: the stop waits for its handler, with the destruction
        // still queued.
        const bool stopping = WaitFor([&] { return IsObjExist(manager) == 0; });
        release.set_value();
        stopper.join();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(stopping) << c.name;
        EXPECT_EQ(out.find("Not Destory"), std::string::npos) << c.name << "\n" << out;
        EXPECT_EQ(asked->RefCount(), 1) << c.name;
        EXPECT_EQ(held->RefCount(), 1) << c.name;
        asked->Release();
        held->Release();
    }
}

TEST(ManagerStop, an_object_left_at_stop_is_unreachable_after_a_restart)
{
    Probe* forgotten;
    XHandle h;
    {
        RuntimeScope runtime(2);
        forgotten = new Probe;
        forgotten->AddRef();
        h = forgotten->GetHandle();
        testing::internal::CaptureStdout();
    }
    testing::internal::GetCapturedStdout();
    {
        // The worker pool the object was built on is gone; nothing may reach the object now.
        RuntimeScope runtime(2);
        EXPECT_EQ(SendMsg(h, XMSG::NewMsg(1)), EE_OBJ_NOT_EXIST);
        EXPECT_EQ(SetObjIntAttr(h, 1, 2), EE_OBJ_NOT_EXIST);
        EXPECT_EQ(DestroyObject(h, 0), EE_OBJ_NOT_EXIST);
    }
    EXPECT_EQ(forgotten->Count(), 0u);
    forgotten->Release();
    forgotten->Release();
}

namespace {

// Posts every message it gets to its partner, for ever.
class Pinger : public CMSGObject {
public:
    int OnMsg(XMSG* m) override
    {
        if (m->id == 1) {
            ++handled;
            SendMsg(partner.load(), XMSG::NewMsg(1));
        }
        return CMSGObject::OnMsg(m);
    }
    std::atomic<std::int32_t> partner{0};
    std::atomic<long> handled{0};
};

}  // namespace

TEST(ManagerStop, two_leftover_objects_posting_to_each_other_do_not_hold_up_the_stop)
{
    auto* runtime = new RuntimeScope(4);
    auto* a = new Pinger;
    auto* b = new Pinger;
    a->AddRef();
    b->AddRef();
    a->partner = b->GetHandle();
    b->partner = a->GetHandle();
    SendMsg(a->GetHandle(), XMSG::NewMsg(1));
    SendMsg(b->GetHandle(), XMSG::NewMsg(1));
    ASSERT_TRUE(WaitFor([&] { return a->handled.load() > 100 && b->handled.load() > 100; }));
    testing::internal::CaptureStdout();
    std::promise<void> stopped;
    std::thread stopper([&] {
        delete runtime;
        stopped.set_value();
    });
    const bool ended = stopped.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    std::string out = testing::internal::GetCapturedStdout();
    if (!ended) {
        stopper.detach();
        FAIL() << "library stop did not return";
    }
    stopper.join();
    for (Pinger* p : {a, b})
        EXPECT_NE(out.find("CMSGObject::UnInit---Object[" + sdktest::Address(p) + "]---Not Destory"), std::string::npos)
            << out;
    a->Release();
    a->Release();
    b->Release();
    b->Release();
}

TEST(ManagerStop, the_runtime_starts_and_stops_many_times)
{
    for (int round = 0; round < 20; ++round) {
        RuntimeScope runtime(3, 64);
        auto* echo = new Echo;
        XMSG* reply = SendMsgAndWait(echo->GetHandle(), XMSG::NewMsg(1000 + round), 60000);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->param1, (1000 + round) * 2);
        reply->Release();
        SendDelayMsg(echo->GetHandle(), XMSG::NewMsg(5), 10000);  // never due: released at stop
        DestroyObject(echo->GetHandle(), 0);
        EXPECT_EQ(sdktest::RegisteredObjects(), 1);
    }
    EXPECT_EQ(GetManagerHandle(), 0);
    EXPECT_EQ(GetRunDriver(), nullptr);
    EXPECT_EQ(GetXTimer(), nullptr);
}
