#include "HeldTickClock.h"
#include "RuntimeScope.h"

#include "base/XMsgWindow.h"

#include <gtest/gtest.h>

using namespace XBASIC;
using sdktest::Probe;
using sdktest::RuntimeScope;
using sdktest::WaitFor;

namespace {

class PendingTest : public sdktest::ProbeTest {
protected:
    void SetUp() override
    {
        requester = NewProbe();
        server = NewProbe();
    }
    // A request from the requester, as the server keeps it.
    XMSG* Request(int id, int param4 = 0, void* user = nullptr)
    {
        return XMSG::NewMsgFrom(requester->GetHandle(), id, 0, 0, 0, nullptr, nullptr, nullptr, param4, user);
    }
    // Returns once every time-out due by now has come and gone: a message of no delay asked of the
    // manager after them reaches the server behind them (the manager hands on what is due in the
    // order of its due times), and a message posted to the requester after that comes behind every
    // answer the server gave meanwhile.
    void Settle()
    {
        ++m_markers;
        SendDelayMsg(server->GetHandle(), XMSG::NewMsg(kMarker), 0);
        ASSERT_TRUE(WaitFor([&] { return Seen(server, kMarker) == m_markers; }));
        SendMsg(requester->GetHandle(), XMSG::NewMsg(kMarker));
        ASSERT_TRUE(WaitFor([&] { return Seen(requester, kMarker) == m_markers; }));
    }
    // What the requester got but the markers of Settle.
    std::vector<Probe::Seen> Answers()
    {
        std::vector<Probe::Seen> answers;
        for (const Probe::Seen& seen : requester->History())
            if (seen.id != kMarker)
                answers.push_back(seen);
        return answers;
    }

    Probe* requester = nullptr;
    Probe* server = nullptr;

private:
    static constexpr int kMarker = 77;
    static std::size_t Seen(Probe* probe, int id)
    {
        std::size_t n = 0;
        for (int seen : probe->Ids())
            n += seen == id ? 1 : 0;
        return n;
    }
    std::size_t m_markers = 0;
};

class Dropping : public CMSGObject {
public:
    void OnDropMsg(XMSG*) override { ++dropped; }
    int dropped = 0;
};

}  // namespace

TEST_F(PendingTest, an_unanswered_request_comes_back_with_minus_99991)
{
    // Ten minutes, which only the test clock brings.
    int key = server->AddPendingMsg(Request(1001), 600000, nullptr, 1);
    EXPECT_EQ(server->GetPendingMsgId(key), XMSG_PENDING_TIMEOUT);
    Settle();
    EXPECT_EQ(Answers().size(), 0u);
    sys::advance_tick_for_test(600000);
    ASSERT_TRUE(WaitFor([&] { return Answers().size() == 1; }));
    auto reply = Answers()[0];
    EXPECT_EQ(reply.id, 1001);
    EXPECT_EQ(reply.param1, EE_PENDING_TIMEOUT);
    EXPECT_EQ(static_cast<int>(reply.sender), static_cast<int>(server->GetHandle()));
    EXPECT_EQ(server->GetPendingMsgId(key), -1);
}

TEST_F(PendingTest, a_message_whose_id_was_withdrawn_still_times_out_when_pending)
{
    // The message served as a timer before: its id was withdrawn when the timer was killed.
    XMSG* m = XMSG::NewMsg(1);
    m->AddRef();
    int old = m->GetId();
    XMSG* taken = TakeMsgById(old);
    ASSERT_EQ(taken, m);
    taken->Release();
    int key = server->AddPendingMsg(Request(1001), 3000, m, 1);
    EXPECT_NE(key, old);
    EXPECT_EQ(server->GetPendingMsgId(key), XMSG_PENDING_TIMEOUT);
    sys::advance_tick_for_test(3000);
    ASSERT_TRUE(WaitFor([&] { return requester->Count() == 1; }));
    EXPECT_EQ(requester->History()[0].param1, EE_PENDING_TIMEOUT);
    EXPECT_EQ(server->GetPendingMsgId(key), -1);
    m->Release();
}

TEST_F(PendingTest, a_request_taken_in_time_gets_no_time_out)
{
    int key = 0;
    IReferable* request = nullptr;
    {
        // Only the test moves the clock meanwhile: the take comes a second into the three however
        // late a busy machine runs it. (Held, the clock would also hold the manager's tick, which
        // the settling below needs.)
        sdktest::HeldTickClock held;
        key = server->AddPendingMsg(Request(1001), 3000, nullptr, 1);
        sys::advance_tick_for_test(1000);
        request = server->TakePendingMsg(key);
    }
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(dynamic_cast<XMSG*>(request)->id, 1001);
    request->Release();
    sys::advance_tick_for_test(3000);
    Settle();
    EXPECT_EQ(Answers().size(), 0u);
    EXPECT_EQ(server->ReplyPendingMsg(key, 0), EE_OBJ_NOT_EXIST);
}

TEST_F(PendingTest, use_count_2_is_returned_by_the_second_take)
{
    int key = server->AddPendingMsg(Request(1001), 0, nullptr, 2);
    EXPECT_EQ(server->TakePendingMsg(key), nullptr);
    IReferable* request = server->TakePendingMsg(key);
    ASSERT_NE(request, nullptr);
    request->Release();
    EXPECT_EQ(server->TakePendingMsg(key), nullptr);
}

TEST_F(PendingTest, reply_pending_answers_the_requester)
{
    int key = server->AddPendingMsg(Request(1005), 0, nullptr, 1);
    EXPECT_EQ(server->ReplyPendingMsg(key, 17), 0);
    ASSERT_TRUE(WaitFor([&] { return requester->Count() == 1; }));
    EXPECT_EQ(requester->History()[0].param1, 17);
}

TEST_F(PendingTest, time_out_0_never_times_out)
{
    int key = server->AddPendingMsg(Request(1001), 0, nullptr, 1);
    sys::advance_tick_for_test(100000);
    Settle();
    EXPECT_EQ(Answers().size(), 0u);
    EXPECT_EQ(server->GetPendingMsgId(key), XMSG_PENDING_TIMEOUT);
}

TEST_F(PendingTest, remove_pending_takes_only_the_first_match_in_key_order)
{
    int first = server->AddPendingMsg(Request(2000, 1), 0, nullptr, 1);
    int second = server->AddPendingMsg(Request(2000, 2), 0, nullptr, 1);
    int lower = std::min(first, second);
    int higher = std::max(first, second);
    IReferable* taken = server->RemovePendingMsgs(2000, 1, 0, 0, 0, nullptr);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(dynamic_cast<XMSG*>(taken)->param4, lower == first ? 1 : 2);
    taken->Release();
    EXPECT_EQ(server->GetPendingMsgId(lower), -1);
    EXPECT_EQ(server->GetPendingMsgId(higher), XMSG_PENDING_TIMEOUT);
    EXPECT_EQ(CancelMsgByHandle(server->GetHandle(), 2000), 0);
    EXPECT_EQ(server->GetPendingMsgId(higher), -1);
}

TEST_F(PendingTest, cancel_takes_matching_queued_messages_in_order_and_marks_them_cancelled)
{
    XHandle h = server->GetHandle();
    HoldHandler(server);
    std::vector<int> window;
    SXMsgWindow record{[](void* context, int, int, const SHwndMsg* m) {
                           static_cast<std::vector<int>*>(context)->push_back(m->param1);
                           return 1;
                       },
                       &window};
    for (int id : {1001, 5, 1001, 6})
        SendMsg(h, XMSG::NewMsg(id, 0, 0, 0, nullptr, nullptr, nullptr, 0, &record));
    EXPECT_EQ(CancelObjMsg(h, 0, 1, 1001, 0, 0, nullptr), 2);
    EXPECT_EQ(window, (std::vector<int>{EE_CANCELLED, EE_CANCELLED}));
    OpenHandler();
    ASSERT_TRUE(WaitFor([&] { return server->Count() == 3; }));
    EXPECT_EQ(server->Ids(), (std::vector<int>{1, 5, 6}));

    // Pending messages match on their own fields (id 50, use count, key).
    int key = server->AddPendingMsg(Request(1001), 0, nullptr, 1);
    EXPECT_EQ(server->CancelMsg(key, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(server->GetPendingMsgId(key), -1);
}

TEST_F(PendingTest, destroying_an_object_drops_its_pending_requests_without_replies)
{
    auto* dropping = new Dropping;
    dropping->AddRef();
    dropping->AddPendingMsg(Request(1001), 200, nullptr, 1);
    dropping->AddPendingMsg(Request(1002), 0, nullptr, 1);
    DestroyObject(dropping->GetHandle(), 0);
    EXPECT_EQ(dropping->dropped, 2);
    sys::advance_tick_for_test(1000);
    Settle();
    EXPECT_EQ(Answers().size(), 0u);
    DrainReleaseQueue();
    dropping->Release();
}

// The time-out (run by the server's handler) and a take by another thread race for one request:
// exactly one of them gets it.
TEST_F(PendingTest, time_out_and_take_race_and_only_one_wins)
{
    constexpr int kRequests = 300;
    std::vector<int> keys;
    for (int i = 0; i < kRequests; ++i)
        keys.push_back(server->AddPendingMsg(Request(3000 + i), 100, nullptr, 1));
    std::atomic<int> takes{0};
    std::thread taker([&] {
        for (int key : keys) {
            if (IReferable* r = server->TakePendingMsg(key)) {
                ++takes;
                r->Release();
            }
        }
    });
    sys::advance_tick_for_test(100);
    taker.join();
    ASSERT_TRUE(WaitFor([&] { return static_cast<int>(requester->Count()) + takes.load() == kRequests; }));
    Settle();
    EXPECT_EQ(static_cast<int>(Answers().size()) + takes.load(), kRequests);
}
