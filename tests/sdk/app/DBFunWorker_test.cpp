/*
 * Runs a function registry against an owner probe that records the registry's announcements and
 * answers those that wait. SetUp installs the owner's hook before it creates the registry on the
 * owner's handle, so even the first announcement is recorded. The hook appends to a list guarded
 * by a mutex, and the tests read a copy of it through Announced once enough entries have come.
 * Tests that need a live object use a probe's handle; the others register plain numbers.
 */
#include "app/DBFunWorker.h"

#include "../base/RuntimeScope.h"
#include "ProbeDrain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace XBASIC;
using sdktest::Probe;
using sdktest::WaitFor;

namespace {

// An announcement as the owner saw it.
struct Seen {
    int id;
    int type;
    int handle;
    std::string name;
    int funId;
};

class DBFunWorkerTest : public sdktest::ProbeTest {
protected:
    void SetUp() override
    {
        owner = NewProbe();
        // A message whose object is not a function record is ignored, so the list counts
        // announcements alone.
        owner->SetHook([this](Probe* self, XMSG* msg) {
            auto* holder = dynamic_cast<CXRefObjObject*>(msg->pObject);
            if (holder == nullptr)
                return;
            {
                std::lock_guard<std::mutex> hold(mutex);
                seen.push_back(Seen{msg->id, msg->param1, holder->Record().objectHandle, holder->Record().name.c_str(),
                                    holder->Record().id});
            }
            // The record is stored and the mutex released before the answer goes out, so a caller
            // that waited finds its announcement already listed. A sender of -1 gets no answer.
            if (msg->sender != -1)
                self->ReplyMsg(msg, 0);
        });
        registry = std::make_unique<CDBFunWorker>(owner->GetHandle());
    }

    // Waits for at least n announcements, then returns a copy of all that came, possibly more than
    // n. A time-out fails the test without ending it and gives back the shorter list.
    std::vector<Seen> Announced(std::size_t n)
    {
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> hold(mutex);
            return seen.size() >= n;
        }));
        std::lock_guard<std::mutex> hold(mutex);
        return seen;
    }

    Probe* owner = nullptr;
    std::unique_ptr<CDBFunWorker> registry;
    std::mutex mutex;
    std::vector<Seen> seen;
};

}  // namespace

TEST_F(DBFunWorkerTest, registering_twice_from_one_object_keeps_one_entry_and_announces_twice)
{
    Probe* object = NewProbe();
    // The arguments are the handle, the type, the name, the id and whether to wait for the owner's
    // answer.
    EXPECT_EQ(registry->AddFun(object->GetHandle(), 4, "stream", 7, 0), 0);
    EXPECT_EQ(registry->AddFun(object->GetHandle(), 4, "stream", 7, 0), 0);
    EXPECT_EQ(registry->GetCount(), 1);
    const auto seen = Announced(2);
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.id, XMSG_FUN_REGISTERED);
        EXPECT_EQ(s.type, 4);
        EXPECT_EQ(s.handle, object->GetHandle().Value());
        EXPECT_EQ(s.name, "stream");
        EXPECT_EQ(s.funId, 7);
    }
    SFunObject found;
    EXPECT_EQ(registry->FindFunById(4, 7, found), 0);
    EXPECT_EQ(found.active, 1);
    EXPECT_EQ(registry->FindFunByName(4, "stream", found), 0);
    // Type and key must both match: id 8 is missing under type 4, and the name is missing under
    // type 5.
    EXPECT_EQ(registry->FindFunById(4, 8, found), EE_OBJ_NOT_EXIST);
    EXPECT_EQ(registry->FindFunByName(5, "stream", found), EE_OBJ_NOT_EXIST);
}

TEST_F(DBFunWorkerTest, a_registration_held_by_another_live_object_displaces_and_destroys_it)
{
    Probe* first = NewProbe();
    Probe* second = NewProbe();
    const int firstHandle = first->GetHandle().Value();
    registry->AddFun(firstHandle, 4, "stream", 7, 0);
    registry->AddFun(second->GetHandle(), 4, "stream", 7, 0);
    // The displaced object is already gone when AddFun returns, although the call did not ask to
    // wait.
    EXPECT_FALSE(IsObjExist(XHandle(firstHandle)));
    EXPECT_TRUE(IsObjExist(second->GetHandle()));
    // Three messages for two calls: the first registration, the removal of the first object's
    // entry, then the second registration.
    const auto seen = Announced(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].id, XMSG_FUN_REMOVED);
    EXPECT_EQ(seen[1].handle, firstHandle);
    EXPECT_EQ(seen[2].id, XMSG_FUN_REGISTERED);
    EXPECT_EQ(seen[2].handle, second->GetHandle().Value());
    SFunObject found;
    registry->FindFunById(4, 7, found);
    EXPECT_EQ(found.objectHandle, second->GetHandle().Value());
    EXPECT_EQ(registry->GetCount(), 1);
}

TEST_F(DBFunWorkerTest, an_entry_of_handle_0_is_not_displaced)
{
    Probe* object = NewProbe();
    // The entry of handle 0 has no object to destroy; it stays, and the later caller is neither
    // entered nor destroyed.
    registry->AddFun(0, 1, "f", 1, 0);
    registry->AddFun(object->GetHandle(), 1, "f", 1, 0);
    SFunObject found;
    registry->FindFunById(1, 1, found);
    EXPECT_EQ(found.objectHandle, 0);
    EXPECT_TRUE(IsObjExist(object->GetHandle()));
}

TEST_F(DBFunWorkerTest, an_enumeration_with_an_old_version_stops_after_a_removal)
{
    registry->AddFun(11, 1, "a", 1, 0);
    registry->AddFun(12, 1, "b", 2, 0);
    registry->AddFun(13, 1, "c", 3, 0);
    registry->ResetEnum();
    SFunObject record;
    const int version = registry->NextFun(record, -1);
    EXPECT_GT(version, 0);
    EXPECT_EQ(record.name, "a");
    // Removing b raises the version by one, so the next call, which still passes the old version,
    // gets 0 and no record.
    EXPECT_EQ(registry->DelFun(12, 1, "b", 2, 0), 0);
    EXPECT_EQ(registry->NextFun(record, version), 0);
    // With -1 it goes on from the first entry.
    EXPECT_EQ(registry->NextFun(record, -1), version + 1);
    EXPECT_EQ(record.name, "a");
    EXPECT_EQ(registry->NextFun(record, -1), version + 1);
    EXPECT_EQ(record.name, "c");
    // After a and c the enumeration is at its end, which is told by -1 and not by 0.
    EXPECT_EQ(registry->NextFun(record, -1), -1);
    EXPECT_EQ(registry->DelFun(12, 1, "b", 2, 0), EE_OBJ_NOT_EXIST);
}

TEST_F(DBFunWorkerTest, removing_an_object_announces_each_entry_and_clearing_announces_none)
{
    registry->AddFun(21, 1, "a", 1, 0);
    registry->AddFun(22, 1, "b", 2, 0);
    registry->AddFun(21, 2, "c", 3, 0);
    EXPECT_EQ(registry->DelObjectFuns(21, 0), 2);
    // Three registrations and two removals make five. The removals at index 3 and 4 follow the
    // order of registration; b belongs to handle 22 and stays.
    auto seen = Announced(5);
    EXPECT_EQ(seen[3].id, XMSG_FUN_REMOVED);
    EXPECT_EQ(seen[3].name, "a");
    EXPECT_EQ(seen[4].name, "c");
    registry->ClearAll();
    EXPECT_EQ(registry->GetCount(), 0);
    // Draining lets any announcement made by ClearAll arrive first, so a count that is still 5
    // proves there was none.
    ASSERT_TRUE(sdktest::DrainProbe(owner));
    EXPECT_EQ(Announced(5).size(), 5u);
}

TEST_F(DBFunWorkerTest, waiting_registrations_return_after_the_owner_answered)
{
    EXPECT_EQ(registry->AddFun(31, 3, "w", 1, 1), 0);
    // Answered before AddFun returned: the announcement is already seen.
    {
        std::lock_guard<std::mutex> hold(mutex);
        ASSERT_EQ(seen.size(), 1u);
    }
    EXPECT_EQ(registry->DelFun(31, 3, "w", 1, 1), 0);
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(DBFunWorkerTest, update_overwrites_the_first_entry_of_the_handle)
{
    registry->AddFun(41, 1, "a", 1, 0);
    SFunObject record;
    record.objectHandle = 41;
    record.type = 9;
    record.name = "renamed";
    record.text = "carried";
    record.id = 5;
    record.extra = 77;
    // The entry is found by handle 41 alone, then takes type, name, text, id and extra from the
    // record. It therefore answers to type 9 and its new name afterwards, while handle 42 has no
    // entry to overwrite.
    EXPECT_EQ(registry->UpdateFun(41, record), 0);
    SFunObject found;
    EXPECT_EQ(registry->FindFunByName(9, "renamed", found), 0);
    EXPECT_EQ(found.text, "carried");
    EXPECT_EQ(found.extra, 77);
    EXPECT_EQ(registry->UpdateFun(42, record), EE_OBJ_NOT_EXIST);
}
