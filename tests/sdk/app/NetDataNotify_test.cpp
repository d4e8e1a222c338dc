/*
 * Checks which writes the two kinds of shared data store, centre and user side, accept and whom
 * they tell about them. Writes enter through UpdateDataByLocal, or through UpdateDataByNet with
 * the writer's handle; a pass by CheckNotify or NotifyUser then sends pending changes and
 * announces pending events. Receivers record these messages under a lock, and the tests wait for
 * them and drain the probe before counting. An event message carries no content: the target gets
 * that with FetchEvents and ends the repeats with AckEvents. Intervals pass by moving the tick
 * forward, not by sleeping.
 */
#include "app/NetDataShare.h"
#include "app/XShareMsg.h"
#include "base/XData.h"

#include "../base/RuntimeScope.h"
#include "../base/StdoutCapture.h"
#include "ProbeDrain.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace XBASIC;
using sdktest::Probe;
using sdktest::WaitFor;

namespace {

// A message as a receiver of the store saw it; for 603 the changes as "type/id/index/key=value/seq".
struct Got {
    int id, param1, param2, param3, param4;
    int sender;
    std::string text;
    std::string data;
    std::vector<std::string> changes;
};

// A receiver that records what the store sends it.
class Receiver {
public:
    // The hook keeps this receiver's address, so the receiver must outlive the last message its
    // probe handles.
    explicit Receiver(Probe* probe) : m_probe(probe)
    {
        probe->SetHook([this](Probe*, XMSG* msg) {
            // Markers come from draining, not from the store, and would spoil the counts.
            if (msg->id == sdktest::kDrainMarker)
                return;
            Got got{msg->id, msg->param1, msg->param2, msg->param3, msg->param4, msg->sender, msg->GetStr(), "", {}};
            if (auto* data = dynamic_cast<XData*>(msg->pObject))
                got.data = data->Data() != nullptr ? data->Data() : "";
            // Each change becomes one string that a test can compare whole: type 1, object 1, key
            // index 0, k set to v and sequence 0 give "1/1/0/k=v/0".
            if (auto* changes = dynamic_cast<XShareMsg*>(msg->pObject)) {
                for (const auto& [type, objects] : changes->GetChanges())
                    for (const auto& [id, keys] : objects)
                        for (const auto& [index, item] : keys)
                            got.changes.push_back(std::to_string(type) + "/" + std::to_string(id) + "/" +
                                                  std::to_string(index) + "/" + item.key.c_str() + "=" +
                                                  item.value.c_str() + "/" + std::to_string(item.sequence));
            }
            std::lock_guard<std::mutex> hold(m_mutex);
            m_got.push_back(std::move(got));
        });
    }
    int Handle() const { return m_probe->GetHandle().Value(); }
    // Waits for n messages, then until everything sent before was handled; what arrived.
    std::vector<Got> Wait(std::size_t n)
    {
        // The count is only a lower bound. The drain after it brings in surplus messages too, so a
        // caller that compares the size exactly also notices one message too many.
        EXPECT_TRUE(WaitFor([&] { return Count() >= n; })) << "got " << Count() << " of " << n;
        EXPECT_TRUE(sdktest::DrainProbe(m_probe));
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_got;
    }
    // Every message sent so far, once handled.
    std::size_t Settled()
    {
        // Needs no expected count, unlike Wait, and so can show that nothing was sent.
        EXPECT_TRUE(sdktest::DrainProbe(m_probe));
        return Count();
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_got.size();
    }

private:
    Probe* m_probe;
    std::mutex m_mutex;
    std::vector<Got> m_got;
};

class NotifyTest : public sdktest::ProbeTest {
protected:
    void SetUp() override
    {
        // Both stores report to this one owner, so a test that counts its messages sees those of
        // either store.
        owner = std::make_unique<Receiver>(NewProbe());
        centre.SetOwnerHandle(owner->Handle());
        user.SetOwnerHandle(owner->Handle());
    }
    // Kept until the probes are gone, so that no late message reaches a receiver that was freed.
    Receiver* NewReceiver()
    {
        m_receivers.push_back(std::make_unique<Receiver>(NewProbe()));
        return m_receivers.back().get();
    }

    std::unique_ptr<Receiver> owner;
    CNetDataCenter centre;
    CNetDataUser user;

private:
    std::vector<std::unique_ptr<Receiver>> m_receivers;
};

// A centre whose message sequence starts where a test wants it.
class SequencedCentre : public CNetDataCenter {
public:
    // The counter holds the last number given out, so the first NextMsgSeq returns start + 1.
    explicit SequencedCentre(int start) { m_msgSeq = start; }
};

}  // namespace

TEST_F(NotifyTest, a_peer_cannot_create_at_the_centre_and_the_local_side_can)
{
    // The capture must exist before the refused write, which prints the line looked for below.
    StdoutCapture out;
    EXPECT_EQ(centre.UpdateDataByNet(55, 1, 2, "name", "cam", 1, 1), EE_SHARE_REFUSED);
    EXPECT_NE(out.Text().find("CNetDataCenter::UpdateDataByNet:1591 Progress error[1][2][name=cam]"),
              std::string::npos);
    EXPECT_EQ(centre.GetIdCount(1), 0);
    // Writer 0 is the local side. UpdateDataByNet returns 1 for a key it created, 2 for a changed
    // value and 0 when the value was the same already.
    EXPECT_EQ(centre.UpdateDataByNet(0, 1, 2, "name", "cam", 1, 1), 1);
    const auto got = owner->Wait(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, XMSG_SHARE_OBJECT_NEW);
    EXPECT_EQ(got[0].param1, 1);
    EXPECT_EQ(got[0].param2, 2);
    EXPECT_EQ(got[1].id, XMSG_SHARE_KEY_WRITTEN);
    // Here param1 is 1 for a key that was created; a change to an existing key arrives with 0. The
    // type and the object id follow in param2 and param3.
    EXPECT_EQ(got[1].param1, 1);
    EXPECT_EQ(got[1].param2, 1);
    EXPECT_EQ(got[1].param3, 2);
    EXPECT_EQ(got[1].text, "name");
    EXPECT_EQ(got[1].data, "cam");
    EXPECT_EQ(got[1].sender, 0);
    // A peer still cannot make a key in the object that exists now.
    EXPECT_EQ(centre.UpdateDataByNet(55, 1, 2, "other", "x", 1, 1), EE_SHARE_REFUSED);
}

TEST_F(NotifyTest, a_peer_writes_only_keys_marked_writable_for_it)
{
    centre.UpdateDataByLocal(1, 2, "name", "cam", -1, 0);
    centre.UpdateDataByLocal(1, 2, "mode", "a", -1, 0);
    // No flags at all: refused.
    EXPECT_EQ(centre.UpdateDataByNet(55, 1, 2, "name", "evil", 1, 0), EE_SHARE_REFUSED);
    // Flags from the mask: key 0 writable, key 1 not.
    centre.SetUserMask(55, 1, 2, 0, 0x1);
    // Bit n of the last mask stands for the key created n-th, counted from 0. In 0x1 the bit of
    // "name" is set and that of "mode" is clear, so this write is refused and the next one is
    // accepted.
    EXPECT_EQ(centre.UpdateDataByNet(55, 1, 2, "mode", "b", 1, 0), EE_SHARE_REFUSED);
    EXPECT_EQ(centre.UpdateDataByNet(55, 1, 2, "name", "nvr", 1, 1), 2);
    EXPECT_EQ(centre.UpdateDataByNet(55, 1, 2, "name", "nvr", 1, 1), 0);
    OS::SZString value;
    EXPECT_STREQ(centre.GetValue(1, 2, "mode", value), "a");
    // One message in all: the centre's own local writes, the refused writes and the repeated equal
    // value are not announced to the owner.
    const auto got = owner->Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].param1, 0);
    EXPECT_EQ(got[0].sender, 55);
}

TEST_F(NotifyTest, the_user_side_sends_local_changes_to_the_centre_and_never_the_centres_own)
{
    auto centreHandle = NewReceiver();
    user.SetCenterHandle(centreHandle->Handle());
    // This value comes from the centre itself, so the forced pass after it must not send it back.
    // The single message counted below proves that it did not.
    EXPECT_EQ(user.UpdateDataByNet(centreHandle->Handle(), 3, 4, "k", "from centre", 1, 0), 1);
    user.CheckNotify(1);
    EXPECT_EQ(user.UpdateDataByLocal(3, 4, "k", "local", -1, 0), 1);
    EXPECT_EQ(user.UpdateDataByLocal(3, 4, "k", "local", -1, 0), 0);
    user.CheckNotify(1);
    const auto got = centreHandle->Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, XMSG_SHARE_CHANGES);
    // The changes go out under the owner's handle, so that is where the centre can answer.
    EXPECT_EQ(got[0].sender, owner->Handle());
    EXPECT_EQ(got[0].changes, (std::vector<std::string>{"3/4/0/k=local/0"}));
    StdoutCapture out;
    // At the user side a local update does not create an object; the tests create one with
    // UpdateDataByNet and writer 0.
    EXPECT_EQ(user.UpdateDataByLocal(3, 5, "k", "x", -1, 0), EE_SHARE_ABSENT);
    EXPECT_NE(out.Text().find("CNetDataUser::UpdateDataByLocal:Error,3/5/k=x"), std::string::npos);
}

TEST_F(NotifyTest, at_the_user_side_only_the_centre_and_the_local_side_create_keys)
{
    user.SetCenterHandle(900);
    EXPECT_EQ(user.UpdateDataByNet(901, 1, 1, "k", "v", 1, 0), EE_SHARE_REFUSED);
    EXPECT_EQ(user.GetIdCount(1), 0);
    EXPECT_EQ(user.UpdateDataByNet(0, 1, 1, "k", "v", 1, 0), 1);
    EXPECT_EQ(user.UpdateDataByNet(901, 1, 1, "k", "w", 1, 0), EE_SHARE_REFUSED);
    // The flags let 901 change this one existing key, which it could not do a line earlier.
    user.SetUserKeyFlags(901, 1, 1, "k", 1, 1);
    EXPECT_EQ(user.UpdateDataByNet(901, 1, 1, "k", "w", 1, 0), 2);
    EXPECT_EQ(user.UpdateDataByNet(900, 1, 1, "k2", "c", 1, 0), 1);
}

TEST_F(NotifyTest, a_local_update_with_delay_1_makes_the_next_user_pass_run_at_once)
{
    auto centreHandle = NewReceiver();
    user.SetCenterHandle(centreHandle->Handle());
    user.UpdateDataByNet(0, 1, 1, "k", "v", 1, 0);
    user.CheckNotify(1);  // the next pass is now 10 s away
    // A delay of -1 leaves the time of the next pass as it is, so the unforced pass sends nothing
    // yet.
    user.UpdateDataByLocal(1, 1, "k", "w", -1, 0);
    user.CheckNotify(0);
    EXPECT_EQ(centreHandle->Settled(), 0u);
    user.UpdateDataByLocal(1, 1, "k", "x", 1, 0);
    user.CheckNotify(0);
    // The value w was still pending when x replaced it, so one message arrives and it carries the
    // latest value only.
    const auto got = centreHandle->Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].changes, (std::vector<std::string>{"1/1/0/k=x/0"}));
}

TEST_F(NotifyTest, two_users_get_separate_messages_with_consecutive_sequences)
{
    auto a = NewReceiver();
    auto b = NewReceiver();
    centre.UpdateDataByLocal(1, 1, "k", "v", -1, 0);
    // Two zero masks make the receiver a user that wants every key and may write none. The value
    // written before it joined is sent to it in the next pass.
    centre.SetUserMask(a->Handle(), 1, 1, 0, 0);
    centre.SetUserMask(b->Handle(), 1, 1, 0, 0);
    centre.CheckNotify(1);
    const auto gotA = a->Wait(1);
    const auto gotB = b->Wait(1);
    ASSERT_EQ(gotA.size(), 1u);
    ASSERT_EQ(gotB.size(), 1u);
    EXPECT_EQ(gotA[0].changes, (std::vector<std::string>{"1/1/0/k=v/0"}));
    EXPECT_EQ(gotB[0].changes, gotA[0].changes);
    // Which user is served first is left open, so the test compares the smaller and the larger
    // sequence number instead of a fixed order.
    const int first = std::min(gotA[0].param4, gotB[0].param4);
    EXPECT_EQ(std::max(gotA[0].param4, gotB[0].param4), first + 1);
}

TEST_F(NotifyTest, the_centre_pass_runs_once_per_interval_unless_forced)
{
    auto a = NewReceiver();
    centre.UpdateDataByLocal(1, 1, "k", "v", -1, 0);
    centre.SetUserMask(a->Handle(), 1, 1, 0, 0);
    centre.CheckNotify(1);
    a->Wait(1);
    centre.UpdateDataByLocal(1, 1, "k", "w", -1, 0);
    // The forced pass above started a new interval. Neither of these calls is due, and the change
    // stays pending without being lost.
    centre.CheckNotify(0);
    centre.CheckNotify(0);
    EXPECT_EQ(a->Settled(), 1u);
    // Moves the clock by 10000 ms, the length of the interval, which makes the next unforced pass
    // due.
    sys::advance_tick_for_test(10000);
    centre.CheckNotify(0);
    const auto got = a->Wait(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].changes, (std::vector<std::string>{"1/1/0/k=w/0"}));
}

TEST_F(NotifyTest, a_write_that_marks_nobody_does_not_hide_another_keys_change)
{
    auto a = NewReceiver();
    centre.UpdateDataByLocal(1, 1, "watched", "1", -1, 0);
    centre.UpdateDataByLocal(1, 1, "other", "1", -1, 0);
    // Only "watched" gets flags for this user, so a write to "other" has nobody to mark.
    centre.SetUserKeyFlags(a->Handle(), 1, 1, "watched", 0, 1);
    centre.CheckNotify(1);
    const std::size_t before = a->Wait(1).size();
    centre.UpdateDataByLocal(1, 1, "watched", "2", -1, 0);
    // The order matters: this write comes after the one to "watched" and must not clear the mark
    // that one left.
    centre.UpdateDataByLocal(1, 1, "other", "2", -1, 0);
    centre.CheckNotify(1);
    const auto got = a->Wait(before + 1);
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().changes, (std::vector<std::string>{"1/1/0/watched=2/0"}));
}

TEST_F(NotifyTest, a_user_that_cannot_be_reached_loses_its_flags)
{
    Probe* gone = NewProbe();
    const int handle = gone->GetHandle().Value();
    centre.UpdateDataByLocal(1, 1, "k", "v", -1, 0);
    centre.SetUserMask(handle, 1, 1, 0, 0);
    // The target goes away after it was given flags, so the pass fails to reach it and then
    // forgets them.
    DestroyObject(gone->GetHandle(), 0);
    centre.CheckNotify(1);
    EXPECT_EQ(centre.GetUserKeyCount(1, 1, handle), 0);
}

TEST_F(NotifyTest, notify_user_sends_only_keys_it_wants_and_its_events)
{
    auto a = NewReceiver();
    centre.UpdateDataByLocal(1, 1, "k0", "x", -1, 0);
    centre.UpdateDataByLocal(1, 1, "k1", "y", -1, 0);
    // The first mask names the keys the user does not want: 0x2 has bit 1 set, which leaves out k1
    // and keeps k0.
    centre.SetUserMask(a->Handle(), 1, 1, 0x2, 0);
    centre.PostKind3(a->Handle(), 1, 1, 0);
    centre.NotifyUser(a->Handle());
    const auto got = a->Wait(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].changes, (std::vector<std::string>{"1/1/0/k0=x/0"}));
    EXPECT_EQ(got[1].id, XMSG_SHARE_EVENTS);
    // An id of 0 tells the target to fetch whatever is pending; a message sent at the moment of
    // posting carries the event's own id instead.
    EXPECT_EQ(got[1].param1, 0);
    // Nothing pending any more: no 603 the second time.
    centre.NotifyUser(a->Handle());
    const auto again = a->Wait(3);
    EXPECT_EQ(again.back().id, XMSG_SHARE_EVENTS);
}

TEST_F(NotifyTest, events_are_fetched_again_after_15_seconds_until_acknowledged)
{
    auto target = NewReceiver();
    // The last argument 1 sends the announcement at once, without a pass; with 0 the event is only
    // stored.
    centre.PostKind1Org(target->Handle(), 1, 2, 9, 1);
    const auto got = target->Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, XMSG_SHARE_EVENTS);
    const int eventId = got[0].param1;
    EXPECT_GT(eventId, 0);

    std::map<int, SShareEvent> rows;
    // The rows are keyed by event id. The last argument is the largest id to fetch, and 0 sets no
    // limit.
    centre.FetchEvents(target->Handle(), rows, 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.at(eventId).kind, 1);
    EXPECT_STREQ(rows.at(eventId).text.c_str(), "org=9");
    rows.clear();
    // An event just fetched is held back for 15 seconds, so an immediate second fetch finds
    // nothing.
    centre.FetchEvents(target->Handle(), rows, 0);
    EXPECT_TRUE(rows.empty());
    centre.FetchEvents(target->Handle() + 1, rows, 0);
    EXPECT_TRUE(rows.empty());
    sys::advance_tick_for_test(16000);
    centre.FetchEvents(target->Handle(), rows, 0);
    EXPECT_EQ(rows.size(), 1u);
    // The id 12345 belongs to no event and does no harm. Without the real id in the list, the
    // fetch 16 seconds later would return the event again.
    centre.AckEvents({eventId, 12345});
    rows.clear();
    sys::advance_tick_for_test(16000);
    centre.FetchEvents(target->Handle(), rows, 0);
    EXPECT_TRUE(rows.empty());
}

TEST_F(NotifyTest, fetch_with_a_largest_id_leaves_later_events)
{
    for (int i = 0; i < 8; ++i)
        centre.PostEvent(77, 1, i, 3, 0);
    std::map<int, SShareEvent> rows;
    // A new store numbers its events from 1, so the eight have the ids 1 to 8. The limit 5 returns
    // 1 to 5 and leaves 6, 7 and 8 for the next fetch.
    centre.FetchEvents(77, rows, 5);
    EXPECT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.rbegin()->first, 5);
    rows.clear();
    centre.FetchEvents(77, rows, 0);
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.begin()->first, 6);
    centre.PostUpdateTime(77, 4, "2024-01-01", 0);
    rows.clear();
    // The eight earlier events were fetched moments ago and are still held back, so only the new
    // one comes.
    centre.FetchEvents(77, rows, 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_STREQ(rows.begin()->second.text.c_str(), "updatetime=2024-01-01");
    EXPECT_EQ(rows.begin()->second.objectId, 0);
}

TEST_F(NotifyTest, the_centre_pass_announces_due_events_and_drops_unreachable_targets)
{
    auto target = NewReceiver();
    Probe* gone = NewProbe();
    const int goneHandle = gone->GetHandle().Value();
    centre.PostKind2(target->Handle(), 1, 1, 0);
    // The event is posted while the target still exists. The target is destroyed before the pass,
    // which then drops the events it cannot announce.
    centre.PostKind2(goneHandle, 1, 1, 0);
    DestroyObject(gone->GetHandle(), 0);
    centre.CheckNotify(1);
    const auto got = target->Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].param1, 0);
    std::map<int, SShareEvent> rows;
    centre.FetchEvents(goneHandle, rows, 0);
    EXPECT_TRUE(rows.empty());
    // Fetched just now: the next pass does not announce it again within 15 s.
    centre.FetchEvents(target->Handle(), rows, 0);
    centre.CheckNotify(1);
    EXPECT_EQ(target->Settled(), 1u);
    sys::advance_tick_for_test(16000);
    centre.CheckNotify(1);
    EXPECT_EQ(target->Wait(2).size(), 2u);
}

TEST_F(NotifyTest, removing_an_object_with_flags_2_posts_and_sends_an_event_per_user)
{
    auto a = NewReceiver();
    auto b = NewReceiver();
    centre.UpdateDataByLocal(1, 1, "k", "v", -1, 0);
    centre.SetUserMask(a->Handle(), 1, 1, 0, 0);
    centre.SetUserMask(b->Handle(), 1, 1, 0, 0);
    // Flags 2 store a removal event for each user of the object and send it straight away. No pass
    // runs here, so the event is the only message each receiver gets.
    centre.RemoveData(1, 1, 2);
    for (Receiver* r : {a, b}) {
        const auto got = r->Wait(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_GT(got[0].param1, 0);
        std::map<int, SShareEvent> rows;
        centre.FetchEvents(r->Handle(), rows, 0);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.begin()->second.kind, 2);
    }
    centre.UpdateDataByLocal(1, 2, "k", "v", -1, 0);
    centre.SetUserMask(a->Handle(), 1, 2, 0, 0);
    centre.RemoveData(1, 2, 0);
    std::map<int, SShareEvent> rows;
    // Sixteen seconds on, the first removal event is due again because nobody acknowledged it. It
    // is the one row found: removing object 2 with flags 0 added none.
    sys::advance_tick_for_test(16000);
    centre.FetchEvents(a->Handle(), rows, 0);
    EXPECT_EQ(rows.size(), 1u);
}

TEST_F(NotifyTest, the_user_pass_announces_stored_events_to_the_centre)
{
    auto centreHandle = NewReceiver();
    user.SetCenterHandle(centreHandle->Handle());
    user.PostKind1(centreHandle->Handle(), 1, 1, 0);
    // At the user side the call with 0 announces the stored event to the centre's handle.
    user.NotifyUser(0);
    const auto got = centreHandle->Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, XMSG_SHARE_EVENTS);
}

TEST(MessageSequence, after_the_largest_int_comes_1)
{
    SequencedCentre centre(INT_MAX - 1);
    EXPECT_EQ(centre.NextMsgSeq(), INT_MAX);
    // Adding one to INT_MAX would overflow, so the sequence restarts at 1; it passes over 0.
    EXPECT_EQ(centre.NextMsgSeq(), 1);
    EXPECT_EQ(centre.NextMsgSeq(), 2);
}

TEST(MessageSequence, starts_at_the_calendar_time)
{
    CNetDataCenter centre;
    const auto now = static_cast<long long>(std::time(nullptr));
    // The tolerance covers the step to the first number and a second that ends between the two
    // clock readings.
    EXPECT_NEAR(static_cast<long long>(centre.NextMsgSeq()), now, 5);
}
