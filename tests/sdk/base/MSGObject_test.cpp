/*
 * Tests message objects from creation to release. A handle finds the object through a table that
 * holds one reference to it, a message sent to the handle waits in the object's queue, and a
 * worker thread runs the handler. Destroying closes the handle and passes the table's reference to
 * a release queue, which the tests drain themselves; a test that looks at the object afterwards
 * takes its own reference first. Handlers run on other threads, so hooks are set before the first
 * message and results are awaited with WaitFor.
 */
#include "RuntimeScope.h"
#include "StdoutCapture.h"

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/XData.h"
#include "base/XMsgWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace XBASIC;
using sdktest::Probe;
using sdktest::RuntimeScope;
using sdktest::WaitFor;

namespace {

class MSGObjectTest : public sdktest::ProbeTest {
protected:
    // Destroys the object and drains the release queue (the select thread's job).
    static void Destroy(XHandle handle)
    {
        // The destruction is what puts the table's reference into the queue, so draining first
        // would leave the object alive.
        DestroyObject(handle, 0);
        DrainReleaseQueue();
    }
};

}  // namespace

TEST_F(MSGObjectTest, new_object_without_names_is_named_after_its_handle)
{
    auto* probe = new Probe;
    XHandle h = probe->GetHandle();
    EXPECT_EQ(probe->GetTypeName(), "CMSGObject");
    EXPECT_EQ(probe->GetObjName(), std::to_string(static_cast<int>(h)));
    EXPECT_EQ(h.Flag(), 0);
    EXPECT_EQ(probe->RefCount(), 1);
    Destroy(h);
}

TEST(MSGObjectFirst, the_first_message_object_ever_is_0x00800000_named_8388608)
{
    // The handle depends on what the process created before, so the exact value can be expected
    // only when this is the sole selected case.
    if (testing::UnitTest::GetInstance()->test_to_run_count() != 1)
        GTEST_SKIP() << "only meaningful as the first object of the process (run this case alone)";
    XMSG::SetPoolSize(16);
    CreateRunDriver(2);
    auto* first = new Probe;
    EXPECT_EQ(static_cast<int>(first->GetHandle()), 0x00800000);
    EXPECT_EQ(first->GetObjName(), "8388608");
    DestroyObject(first->GetHandle(), 0);
    DestroyRunDriver();
    XMSG::ClearPool();
    DrainReleaseQueue();
}

TEST_F(MSGObjectTest, consecutive_objects_land_in_consecutive_tables)
{
    std::vector<Probe*> probes;
    for (int i = 0; i < 9; ++i)
        probes.push_back(new Probe);
    // Objects go round eight tables. Nine of them make eight steps, so the wrap from table 7 to 0
    // is met wherever the first one landed.
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(probes[i]->GetHandle().Table(), (probes[i - 1]->GetHandle().Table() + 1) % 8);
    for (Probe* p : probes)
        DestroyObject(p->GetHandle(), 0);
    DrainReleaseQueue();
}

TEST_F(MSGObjectTest, messages_are_handled_in_order_one_run_and_one_thread)
{
    Probe* probe = NewProbe();
    XHandle h = probe->GetHandle();
    // Message 1 occupies the handler, so the next three have to wait together. Otherwise they
    // might be handled in separate runs and the run count would vary.
    HoldHandler(probe);
    for (int id : {2, 3, 4})
        EXPECT_EQ(SendMsg(h, XMSG::NewMsg(id)), 0);
    OpenHandler();
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 4; }));
    auto history = probe->History();
    EXPECT_EQ(probe->Ids(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(history[1].thread, history[3].thread);
    // The three that waited together were handled by one more run.
    EXPECT_EQ(probe->Runs(), 2);
}

TEST_F(MSGObjectTest, a_message_the_handler_posts_to_itself_follows_on_the_same_thread)
{
    auto* probe = new Probe;
    XHandle h = probe->GetHandle();
    probe->AddRef();
    // Message 2 is posted while 1 is still being handled; the same thread must take it up
    // afterwards.
    probe->SetHook([h](Probe*, XMSG* m) {
        if (m->id == 1)
            SendMsg(h, XMSG::NewMsg(2));
    });
    SendMsg(h, XMSG::NewMsg(1));
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 2; }));
    auto history = probe->History();
    EXPECT_EQ(history[0].thread, history[1].thread);
    Destroy(h);
    probe->Release();
}

TEST_F(MSGObjectTest, head_insertion_goes_before_the_waiting_messages)
{
    Probe* probe = NewProbe();
    XHandle h = probe->GetHandle();
    // Message 1 has already left the queue and stays first. Then 2 and 3 join the tail and 4 the
    // head, which gives 4, 2, 3.
    HoldHandler(probe);
    SendMsg(h, XMSG::NewMsg(2));
    SendMsg(h, XMSG::NewMsg(3));
    SendMsgToHead(h, XMSG::NewMsg(4));
    OpenHandler();
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 4; }));
    EXPECT_EQ(probe->Ids(), (std::vector<int>{1, 4, 2, 3}));
}

TEST_F(MSGObjectTest, a_message_that_is_no_longer_alive_is_refused)
{
    auto* probe = new Probe;
    XMSG* m = XMSG::NewMsg(1);
    m->AddRef();
    m->AddRef();
    testing::internal::CaptureStdout();
    m->Release();
    m->Release();
    m->Release();  // count -1: a message whose owner released it once too often
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    // A count below zero and a null pointer get the same answer. The object is alive in all three
    // calls, so the code speaks of the message.
    EXPECT_EQ(probe->PushMsg(m), EE_MSG_NOT_ALIVE);
    EXPECT_EQ(SendMsg(probe->GetHandle(), nullptr), EE_MSG_NOT_ALIVE);
    EXPECT_EQ(SendMsgToHead(probe->GetHandle(), nullptr), EE_MSG_NOT_ALIVE);
    m->AddRef();
    m->AddRef();
    m->Release();
    Destroy(probe->GetHandle());
}

TEST_F(MSGObjectTest, attributes_through_handles_and_their_notices)
{
    auto* probe = new Probe;
    XHandle h = probe->GetHandle();
    probe->AddRef();
    EXPECT_EQ(SetObjIntAttr(h, 7, 9), 0);
    EXPECT_EQ(GetObjIntAttr(h, 7, 0), 9);
    EXPECT_EQ(GetObjIntAttr(h, 8, 5), 5);
    EXPECT_EQ(SetObjStrAttr(h, 3, "abc"), 0);
    OS::SZString text = "default";
    EXPECT_STREQ(GetObjStrAttr(h, 3, text), "abc");
    OS::SZString absent = "kept";
    EXPECT_STREQ(GetObjStrAttr(h, 4, absent), "kept");
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 2; }));
    auto history = probe->History();
    EXPECT_EQ(history[0].id, XMSG_INT_ATTR_SET);
    EXPECT_EQ(history[0].param1, 7);
    EXPECT_EQ(history[0].param2, 0);
    EXPECT_EQ(history[0].param3, 9);
    EXPECT_EQ(history[1].id, XMSG_STR_ATTR_SET);
    EXPECT_EQ(history[1].param1, 3);

    EXPECT_EQ(probe->StoreStrAttr(3, "abc"), 0);
    // Storing null removes the attribute, so the next read leaves the caller's text as it is.
    EXPECT_EQ(probe->StoreStrAttr(3, nullptr), 0);
    OS::SZString removed = "gone";
    EXPECT_STREQ(probe->GetStrAttr(3, removed), "gone");

    int marker = 0;
    EXPECT_EQ(SetObjPtrAttr(h, 1, &marker), 0);
    EXPECT_EQ(GetObjPtrAttr(h, 1, nullptr), &marker);
    EXPECT_EQ(GetObjPtrAttr(h, 2, &marker), &marker);

    auto* data = new XData("x", 1, 1);
    // The new object starts without a reference, so the map's is the first and the count is 1.
    // GetObjObjAttr adds one for the caller, who has to release it.
    EXPECT_EQ(SetObjObjAttr(h, 1, data), 0);
    EXPECT_EQ(data->RefCount(), 1);
    IReferable* got = GetObjObjAttr(h, 1);
    EXPECT_EQ(got, data);
    EXPECT_EQ(data->RefCount(), 2);
    got->Release();
    data->AddRef();
    Destroy(h);
    // OnDestroy cleared the attributes: the map's reference is gone.
    EXPECT_EQ(data->RefCount(), 1);
    data->Release();
    probe->Release();
}

TEST_F(MSGObjectTest, a_dead_handle_answers_without_touching_anything)
{
    auto* probe = new Probe;
    XHandle h = probe->GetHandle();
    Destroy(h);
    int marker = 0;
    OS::SZString text = "unchanged";
    auto* data = new XData("x", 1, 1);
    for (XHandle dead : {h, XHandle(0), XHandle(-1), XHandle(0x7FFFFFFF)}) {
        EXPECT_EQ(IsObjExist(dead), 0);
        EXPECT_EQ(GetObjIntAttr(dead, 1, 5), 5);
        // Null comes back here and not &marker, unlike for a live object that lacks the attribute.
        EXPECT_EQ(GetObjPtrAttr(dead, 1, &marker), nullptr);
        EXPECT_EQ(GetObjObjAttr(dead, 1), nullptr);
        EXPECT_STREQ(GetObjStrAttr(dead, 1, text), "unchanged");
        EXPECT_EQ(SetObjIntAttr(dead, 1, 1), EE_OBJ_NOT_EXIST);
        EXPECT_EQ(SetObjStrAttr(dead, 1, "a"), EE_OBJ_NOT_EXIST);
        EXPECT_EQ(SetObjPtrAttr(dead, 1, &marker), EE_OBJ_NOT_EXIST);
        EXPECT_EQ(SetObjUserHandle(dead, 5), EE_OBJ_NOT_EXIST);
        EXPECT_EQ(CancelObjMsg(dead, 0, 1, 1, 0, 0, nullptr), EE_OBJ_NOT_EXIST);
        EXPECT_EQ(CancelMsgByHandle(dead, 1), EE_OBJ_NOT_EXIST);
        EXPECT_EQ(DestroyObject(dead, 0), EE_OBJ_NOT_EXIST);
        EXPECT_EQ(DetachObject(dead), nullptr);
        // The test's own reference lets the data outlive the refused call, which must leave the
        // count at 1. Releasing it ends the object, so each round makes a new one; the last is
        // left for the check after the loop.
        data->AddRef();
        EXPECT_EQ(SetObjObjAttr(dead, 1, data), EE_OBJ_NOT_EXIST);
        EXPECT_EQ(data->RefCount(), 1);
        data->Release();
        data = new XData("x", 1, 1);
    }
    // A floating object given to a dead handle is destroyed, not leaked (ASan checks the rest).
    EXPECT_EQ(SetObjObjAttr(h, 1, data), EE_OBJ_NOT_EXIST);
}

TEST_F(MSGObjectTest, send_to_a_dead_handle_recycles_a_floating_message_and_keeps_a_held_one)
{
    int pooled = XMSG::GetPooledCount();
    XMSG* floating = XMSG::NewMsg(1);
    EXPECT_EQ(XMSG::GetPooledCount(), pooled - 1);
    // The send call takes over a message nobody holds, even when it fails: the pool is one short
    // after NewMsg and full again after the refusal. The sender must not use it any more.
    EXPECT_EQ(SendMsg(0, floating), EE_OBJ_NOT_EXIST);
    EXPECT_EQ(XMSG::GetPooledCount(), pooled);

    XMSG* held = XMSG::NewMsg(2);
    held->AddRef();
    EXPECT_EQ(SendMsg(0x7FFFFFFF, held), EE_OBJ_NOT_EXIST);
    EXPECT_EQ(held->RefCount(), 1);
    EXPECT_EQ(SendMsgToHead(0, held), EE_OBJ_NOT_EXIST);
    EXPECT_EQ(held->RefCount(), 1);
    held->Release();
}

TEST_F(MSGObjectTest, destroy_waits_for_a_running_handler)
{
    auto* probe = new Probe;
    XHandle h = probe->GetHandle();
    probe->AddRef();
    std::atomic<bool> finished{false};
    // The flag is set at the end of the 200 ms, so a destruction that did not wait could return
    // with it still false.
    probe->SetHook([&](Probe*, XMSG*) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    });
    SendMsg(h, XMSG::NewMsg(1));
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 1; }));
    EXPECT_EQ(DestroyObject(h, 0), 0);
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(IsObjExist(h), 0);
    EXPECT_EQ(static_cast<int>(probe->GetHandle()), 0);
    DrainReleaseQueue();
    EXPECT_EQ(probe->RefCount(), 1);
    probe->Release();
}

// A stop of the unit already in progress made the destruction give up after the handle was gone,
// so nobody ever released the table's reference.
TEST_F(MSGObjectTest, destroy_during_a_stop_in_progress_still_releases_the_object)
{
    int live = Probe::Live().load();
    // The test takes no reference of its own, so the live count falls back only if the table's
    // reference is released.
    auto* probe = new Probe;
    XHandle h = probe->GetHandle();
    // The handler runs until it is let go, so the stop stays in progress as long as the test needs.
    std::atomic<bool> inHandler{false};
    std::atomic<bool> letGo{false};
    probe->SetHook([&](Probe*, XMSG*) {
        inHandler = true;
        while (!letGo)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    SendMsg(h, XMSG::NewMsg(1));
    ASSERT_TRUE(WaitFor([&] { return inHandler.load(); }));
    std::thread stopper([&] { probe->StopRun(); });
    // A timeout is kept as a value and asserted only after both threads are joined. Leaving here
    // would destroy a joinable thread, which ends the process, and the handler would go on
    // looping.
    const bool stopping = WaitFor([&] { return probe->GetRunState() == RUN_STOP_REQUESTED; });
    // The destruction waits for the stop in progress, so the handler is let go from another thread
    // once the destruction has found the stop: it says so on standard output before it waits.
    int destroyed = 0;
    std::string printed;
    {
        StdoutCapture capture;
        std::thread releaser([&] {
            WaitFor([&] { return !stopping || capture.Peek().find("Programe Error[") != std::string::npos; });
            letGo = true;
        });
        destroyed = stopping ? DestroyObject(h, 0) : 0;
        releaser.join();
        printed = capture.Text();
    }
    stopper.join();
    ASSERT_TRUE(stopping);
    // The handle was valid when the call began, yet the answer is that the object does not exist.
    // The table's reference has to be released all the same.
    EXPECT_EQ(destroyed, EE_OBJ_NOT_EXIST);
    EXPECT_NE(printed.find("Programe Error["), std::string::npos);
    DrainReleaseQueue();
    EXPECT_EQ(Probe::Live().load(), live);
}

TEST_F(MSGObjectTest, replies_carry_the_result_back_to_the_sender)
{
    auto* requester = new Probe;
    auto* server = new Probe;
    requester->AddRef();
    XHandle rh = requester->GetHandle();
    XHandle sh = server->GetHandle();
    // The reply keeps the request's id, carries 7, 3 and 9 in its first three params and names the
    // server as its sender.
    server->SetHook([](Probe* self, XMSG* m) {
        if (m->id == 100)
            self->ReplyMsgEx(m, 7, 3, 9, "done", "xyz", nullptr);
    });
    SendMsg(sh, XMSG::NewMsgFrom(rh, 100));
    ASSERT_TRUE(WaitFor([&] { return requester->Count() == 1; }));
    auto reply = requester->History()[0];
    EXPECT_EQ(reply.id, 100);
    EXPECT_EQ(reply.param1, 7);
    EXPECT_EQ(reply.param2, 3);
    EXPECT_EQ(reply.param3, 9);
    EXPECT_EQ(static_cast<int>(reply.sender), static_cast<int>(sh));

    // A message whose sender is the object itself is not answered.
    XMSG* own = XMSG::NewMsgFrom(sh, 5);
    own->AddRef();
    // The call still gives 0; param1 staying 0 shows that the message was not filled in as a
    // reply.
    EXPECT_EQ(server->ReplyMsgEx(own, 1, 0, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(own->param1, 0);
    own->Release();

    EXPECT_EQ(SetObjUserHandle(sh, rh), 0);
    server->SendToUser(321, 4, 44);
    ASSERT_TRUE(WaitFor([&] { return requester->Count() == 2; }));
    auto user = requester->History()[1];
    EXPECT_EQ(user.id, 321);
    EXPECT_EQ(user.param1, 4);
    EXPECT_EQ(user.param4, 44);
    EXPECT_EQ(static_cast<int>(user.sender), static_cast<int>(sh));

    Destroy(sh);
    Destroy(rh);
    requester->Release();
}

// The setters only send messages, so a name read right after the call could still be the old one.
TEST_F(MSGObjectTest, names_change_through_messages_58_and_59)
{
    auto* probe = new Probe;
    XHandle h = probe->GetHandle();
    probe->AddRef();
    SetObjTypeName(h, "Kind");
    SetObjName(h, "one");
    // The probe records a message before the base handler stores the name: wait for the names.
    EXPECT_TRUE(WaitFor([&] { return probe->GetTypeName() == "Kind" && probe->GetObjName() == "one"; }))
        << probe->GetTypeName() << " " << probe->GetObjName();
    EXPECT_EQ(probe->Ids(), (std::vector<int>{XMSG_SET_TYPE_NAME, XMSG_SET_OBJ_NAME}));
    Destroy(h);
    probe->Release();
}

namespace {

// Two objects whose handlers, running at the same time, each destroy the other's object.
class Rival : public Probe {
public:
    struct Meeting {
        std::mutex mutex;
        std::condition_variable changed;
        int inside = 0;
    };
    Rival(Meeting& meeting, std::atomic<int>& destroyed) : m_meeting(meeting), m_destroyed(destroyed) { }
    int OnMsg(XMSG* m) override
    {
        if (m->id == 1) {
            {
                // Both handlers are inside before either destroys: bounded, so a lone handler goes on.
                std::unique_lock<std::mutex> hold(m_meeting.mutex);
                ++m_meeting.inside;
                m_meeting.changed.notify_all();
                // The wait gives up the mutex meanwhile, so the second handler can enter, count to
                // 2 and wake the first.
                m_meeting.changed.wait_for(hold, std::chrono::seconds(60), [&] { return m_meeting.inside == 2; });
            }
            // Called in the middle of a handler: if each call waited for the other object's
            // handler to return, neither would ever end.
            result = DestroyObject(rival.load(), 0);
        }
        return Probe::OnMsg(m);
    }
    void OnDestroy(int value) override
    {
        // Counted on entry, so the total can reach 2 while the base class's part and the release
        // of the reference are still ahead.
        ++m_destroyed;
        Probe::OnDestroy(value);
    }
    std::atomic<std::int32_t> rival{0};
    std::atomic<int> result{1};

private:
    Meeting& m_meeting;
    std::atomic<int>& m_destroyed;
};

}  // namespace

TEST(MSGObjectRivals, two_handlers_destroying_each_others_object_both_finish)
{
    // Left running when the destructions hang, so that the test can report it instead of hanging.
    auto* runtime = new RuntimeScope(4);
    for (int round = 0; round < 20; ++round) {
        Rival::Meeting meeting;
        std::atomic<int> destroyed{0};
        auto* a = new Rival(meeting, destroyed);
        auto* b = new Rival(meeting, destroyed);
        a->AddRef();
        b->AddRef();
        XHandle ha = a->GetHandle(), hb = b->GetHandle();
        a->rival = hb;
        b->rival = ha;
        SendMsg(ha, XMSG::NewMsg(1));
        SendMsg(hb, XMSG::NewMsg(1));
        if (!WaitFor([&] { return destroyed.load() == 2; })) {
            ADD_FAILURE() << "the destructions did not finish in round " << round;
            return;
        }
        EXPECT_EQ(a->result.load(), 0);
        EXPECT_EQ(b->result.load(), 0);
        EXPECT_EQ(IsObjExist(ha), 0);
        EXPECT_EQ(IsObjExist(hb), 0);
        // Each object hands the table's reference to the release queue after its OnDestroy has
        // counted it: the queue is drained until both have come through it.
        EXPECT_TRUE(WaitFor([&] {
            DrainReleaseQueue();
            return a->RefCount() == 1 && b->RefCount() == 1;
        })) << a->RefCount()
            << " " << b->RefCount();
        a->Release();
        b->Release();
    }
    delete runtime;
}

// A handler that destroys its own object directly must not wait for itself.
TEST_F(MSGObjectTest, a_handler_destroying_its_own_object_closes_the_handle_at_once)
{
    int live = Probe::Live().load();
    auto* probe = new Probe;
    XHandle h = probe->GetHandle();
    // The hook uses these from a worker thread. The wait for the live count at the end keeps them
    // in scope until the object is gone.
    std::atomic<int> result{1};
    std::atomic<int> existed{1};
    // The destruction would normally wait for the very handler that calls it. So it must return 0
    // with the handle closed, and the rest is left until the handler is done.
    probe->SetHook([&](Probe* self, XMSG* m) {
        if (m->id == 1) {
            // The test reads existed once result has changed: existed is stored first.
            const int destroyed = DestroyObject(self->GetHandle(), 0);
            existed = IsObjExist(self->GetHandle());
            result = destroyed;
        }
    });
    SendMsg(h, XMSG::NewMsg(1));
    ASSERT_TRUE(WaitFor([&] { return result.load() != 1; }));
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(existed.load(), 0);
    // Finished by its worker once the handler has returned: then the release queue holds it.
    EXPECT_TRUE(WaitFor([&] {
        DrainReleaseQueue();
        return Probe::Live().load() == live;
    }));
}

TEST_F(MSGObjectTest, destroy_self_ends_the_object_through_the_manager)
{
    int live = Probe::Live().load();
    auto* probe = new Probe;
    XHandle h = probe->GetHandle();
    // DestroySelf leaves the work to the manager, so the handle may stay valid for a moment; it is
    // checked only after the wait.
    probe->SetHook([](Probe* self, XMSG* m) {
        if (m->id == 1)
            self->DestroySelf();
    });
    SendMsg(h, XMSG::NewMsg(1));
    // The manager hands the object to the release queue once its destruction is through.
    EXPECT_TRUE(WaitFor([&] {
        DrainReleaseQueue();
        return Probe::Live().load() == live;
    }));
    EXPECT_EQ(IsObjExist(h), 0);
    EXPECT_EQ(DestroyObjectAsyn(h), 0);  // the manager is alive; it finds nothing to destroy
}

TEST_F(MSGObjectTest, the_manager_refuses_to_destroy_itself)
{
    XHandle manager = GetManagerHandle();
    // The 0 does not mean that anything was destroyed. The delayed message goes through the same
    // manager after this request, so its arrival shows that the manager has got past the request
    // and still works.
    EXPECT_EQ(DestroyObjectAsyn(manager), 0);
    Probe* probe = NewProbe();
    SendDelayMsg(probe->GetHandle(), XMSG::NewMsg(5), 10);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() == 1; }));
    EXPECT_EQ(IsObjExist(manager), 1);
}

TEST_F(MSGObjectTest, detach_hands_the_tables_reference_to_the_caller)
{
    auto* probe = new Probe;
    XHandle h = probe->GetHandle();
    CMSGObject* detached = DetachObject(h);
    EXPECT_EQ(detached, probe);
    EXPECT_EQ(IsObjExist(h), 0);
    // The caller now holds the only reference, without any AddRef, and stops the object's run
    // itself before giving it up. Release answers 0 when none is left.
    detached->StopRun();
    EXPECT_EQ(detached->Release(), 0);
}

namespace {

// Counts both warnings and passes them on to the base class. Message 1 keeps a worker in the
// handler until blocked is cleared, so the messages after it pile up.
struct Counting : CMSGObject {
    std::atomic<int> counted{0};
    std::atomic<int> timed{0};
    void OnMsgCountWarning(XMsgQueue& queue) override
    {
        ++counted;
        CMSGObject::OnMsgCountWarning(queue);
    }
    void OnMsgTimeWarning(XMsgQueue& queue) override
    {
        ++timed;
        CMSGObject::OnMsgTimeWarning(queue);
    }
    int OnMsg(XMSG* m) override
    {
        if (m->id == 1)
            while (blocked.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    std::atomic<bool> blocked{true};
};

}  // namespace

TEST_F(MSGObjectTest, queue_warnings_fire_at_the_thresholds)
{
    auto* obj = new Counting;
    XHandle h = obj->GetHandle();
    obj->AddRef();
    SendMsg(h, XMSG::NewMsg(1));
    // Message 1 has to be out of the queue before the flood, or it would count as waiting and
    // shift the thresholds by one.
    EXPECT_TRUE(WaitFor([&] { return obj->GetRunState() >= 0; }));
    testing::internal::CaptureStdout();
    for (int i = 0; i < 1024; ++i)
        SendMsg(h, XMSG::NewMsg(2));
    // Read without waiting, so the warnings must have been raised by the time SendMsg returned.
    EXPECT_EQ(obj->counted.load(), 2);  // at 512 and 1024 waiting messages
    // Two sends follow the jump but only one time warning is expected, so the second must not
    // repeat it.
    sys::advance_tick_for_test(4001);
    SendMsg(h, XMSG::NewMsg(2));
    SendMsg(h, XMSG::NewMsg(2));
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(obj->timed.load(), 1);
    EXPECT_NE(out.find("OnMsgTimeWarning[CMSGObject_" + obj->GetObjName() + "][MsgId:2][Time:"), std::string::npos)
        << out;
    // Destroy waits for the running handler and would hang if the block were still on.
    obj->blocked = false;
    Destroy(h);
    obj->Release();
}
