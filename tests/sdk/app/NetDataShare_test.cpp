/*
 * Exercises a store of values addressed by type, id and key name, mostly through the centre object
 * that the fixture builds afresh for each case. Cases write through Put or the update calls, then
 * check both the return code and what the copying reads give back. Where indices or user flags
 * matter, they walk the entry itself under the lock that LockGetData ties to a guard. An index
 * from parent to children follows the "XParentId" key, and several cases check that it keeps up
 * with writes and removals. The last test leaves the fixture and runs writers and readers against
 * one store at the same time.
 */
#include "app/NetDataShare.h"

#include "../base/RuntimeScope.h"
#include "../base/StdoutCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace XBASIC;

namespace {

// A centre store with keys written locally (writer 0, no messages).
class StoreTest : public testing::Test {
protected:
    // ASSERT inside a void helper leaves only the helper, so after a failed write the calling test
    // still goes on. Any result from 0 up passes.
    void Put(int type, int id, const char* name, const char* value)
    {
        ASSERT_GE(store.UpdateDataByLocal(type, id, name, value, -1, 0), 0);
    }
    // The returned std::string is built while out is still alive, so the result of GetValue may
    // point into out.
    std::string Value(int type, int id, const char* name)
    {
        OS::SZString out("<absent>");
        return store.GetValue(type, id, name, out);
    }

    CNetDataCenter store;
};

}  // namespace

TEST_F(StoreTest, keys_get_indices_in_order_of_creation_and_names_list_in_that_order)
{
    Put(1, 1, "a", "1");
    Put(1, 1, "b", "2");
    Put(1, 1, "c", "3");
    CAutoLock guard;
    // The entry is walked in place, not copied, so the guard has to hold the lock until the last
    // use of entry.
    SShareEntry* entry = store.LockGetData(guard, 1, 1, 0);
    ASSERT_NE(entry, nullptr);
    std::vector<int> indices;
    for (const auto& [index, item] : *entry)
        indices.push_back(index);
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2}));
    // Lets go of the lock before the store is called again; entry must not be used after this.
    guard.SetLock(nullptr);

    char buf[16];
    // Three names of one letter, each followed by a semicolon, take 6 characters; with the
    // terminator that makes 7, the smallest length accepted. On success len becomes the text
    // length without the terminator, 6.
    int len = 7;
    EXPECT_EQ(store.GetKeyNames(1, 1, buf, &len), 0);
    EXPECT_STREQ(buf, "a;b;c;");
    EXPECT_EQ(len, 6);
    // One byte short: the call refuses the whole list and leaves the buffer as it was, instead of
    // writing the names that would fit.
    len = 6;
    std::strcpy(buf, "untouched");
    EXPECT_EQ(store.GetKeyNames(1, 1, buf, &len), EE_SHARE_NO_ROOM);
    EXPECT_EQ(len, 6);
    EXPECT_STREQ(buf, "untouched");
    // An object that does not exist is no error for this call: it gives 0 and an empty text.
    len = 16;
    EXPECT_EQ(store.GetKeyNames(9, 9, buf, &len), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(store.GetKeyNames(1, 1, nullptr, &len), EE_BAD_PARAM);
}

TEST_F(StoreTest, a_key_made_after_a_removal_takes_an_index_no_key_uses)
{
    Put(1, 1, "a", "1");
    Put(1, 1, "b", "2");
    Put(1, 1, "c", "3");
    EXPECT_EQ(store.RemoveKey(1, 1, "a"), 1);
    // The keys a, b and c held 0, 1 and 2. With a gone two keys are left, so an index taken from
    // the number of keys would be 2 and collide with c; d has to get 3.
    Put(1, 1, "d", "4");
    CAutoLock guard;
    SShareEntry* entry = store.LockGetData(guard, 1, 1, 0);
    std::map<std::string, int> indices;
    for (const auto& [index, item] : *entry)
        indices[item.Name().c_str()] = index;
    EXPECT_EQ(indices, (std::map<std::string, int>{{"b", 1}, {"c", 2}, {"d", 3}}));
    guard.SetLock(nullptr);
    EXPECT_EQ(Value(1, 1, "b"), "2");
    // A missing key in an existing object gives 0, while a missing object gives EE_SHARE_ABSENT.
    EXPECT_EQ(store.RemoveKey(1, 1, "a"), 0);
    EXPECT_EQ(store.RemoveKey(1, 2, "a"), EE_SHARE_ABSENT);
}

TEST_F(StoreTest, set_item_value_reports_change_and_records_the_writer_either_way)
{
    CAutoLock guard;
    // The final 1 makes the entry when there is none, as here in an empty store; the other tests
    // pass 0 after a Put.
    SShareEntry* entry = store.LockGetData(guard, 1, 1, 1);
    SShareItem& item = entry->Add("k");
    // The first argument is the writer. Writer 5 changes the value and gets 1; writer 6 brings the
    // same text and gets 0, yet is recorded as the last writer.
    EXPECT_EQ(store.SetItemValue(5, *entry, item, "v"), 1);
    EXPECT_EQ(store.SetItemValue(6, *entry, item, "v"), 0);
    EXPECT_EQ(item.writer.Value(), 6);
    // Takes the right to write from user 7, so the write below is refused before it touches the
    // value or the recorded writer.
    item.users[7].writable = false;
    // Has to exist before the refused call, which prints its message. The message shows the stored
    // value v, not the refused w.
    StdoutCapture out;
    EXPECT_EQ(store.SetItemValue(7, *entry, item, "w"), EE_SHARE_REFUSED);
    EXPECT_NE(out.Text().find("Progress error[k=v]"), std::string::npos);
    EXPECT_STREQ(item.value.c_str(), "v");
    EXPECT_EQ(item.writer.Value(), 6);
}

TEST_F(StoreTest, user_mask_known_answer_and_a_repeat_counts_nothing)
{
    Put(1, 1, "k0", "a");
    Put(1, 1, "k1", "b");
    Put(1, 1, "k2", "c");
    // Bit n stands for the key with index n. A set bit in the first mask turns notify off, a set
    // bit in the second turns writing on: 0x2 silences k1 alone, and 0x1 lets user 77 write k0
    // alone. All three keys get flags for a new user, hence 3.
    EXPECT_EQ(store.SetUserMask(77, 1, 1, 0x2, 0x1), 3);
    {
        // The inner block ends the guard's hold before SetUserMask is called again.
        CAutoLock guard;
        SShareEntry* entry = store.LockGetData(guard, 1, 1, 0);
        std::vector<int> notify, writable, pending;
        for (const auto& [index, item] : *entry) {
            // at() throws when a key has no flags for user 77, so a key that was passed over fails
            // the test.
            const SShareUserFlags& flags = item.users.at(77);
            notify.push_back(flags.notify);
            writable.push_back(flags.writable);
            pending.push_back(flags.pending);
        }
        EXPECT_EQ(notify, (std::vector<int>{1, 0, 1}));
        EXPECT_EQ(writable, (std::vector<int>{1, 0, 0}));
        EXPECT_EQ(pending, (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(entry->changed, 1);
    }
    EXPECT_EQ(store.SetUserMask(77, 1, 1, 0x2, 0x1), 0);
    // Notify turned on again for key 1: counted and pending.
    EXPECT_EQ(store.SetUserMask(77, 1, 1, 0x0, 0x0), 1);
    EXPECT_EQ(store.SetUserMask(77, 1, 9, 0, 0), EE_OBJ_NOT_EXIST);
    EXPECT_EQ(store.GetUserKeyCount(1, 1, 77), 3);
    // The result counts the keys the user was taken from.
    EXPECT_EQ(store.RemoveUser(77), 3);
    EXPECT_EQ(store.GetUserKeyCount(1, 1, 77), 0);
}

TEST_F(StoreTest, key_flags_are_set_per_key)
{
    Put(1, 1, "k", "a");
    // The flags come in the order writable, notify, the reverse of the two masks of SetUserMask.
    EXPECT_EQ(store.SetUserKeyFlags(5, 1, 1, "k", 1, 0), 0);
    EXPECT_EQ(store.SetUserKeyFlags(5, 1, 1, "missing", 1, 0), EE_OBJ_NOT_EXIST);
    SShareItem copy;
    // FindItem fills a copy, so the checks below need no guard.
    ASSERT_TRUE(store.FindItem(1, 1, "k", copy));
    EXPECT_TRUE(copy.users.at(5).writable);
    EXPECT_FALSE(copy.users.at(5).notify);
    EXPECT_FALSE(store.FindItem(1, 1, "missing", copy));
}

TEST_F(StoreTest, the_parent_index_follows_XParentId)
{
    // The update gives 1 when the key is added and 2, as further down, when an existing key
    // changes its value.
    EXPECT_EQ(store.UpdateDataByNet(0, 1, 5, "XParentId", "7", -1, 0), 1);
    std::list<int> children;
    EXPECT_EQ(store.GetChildIds(1, 7, children), 0);
    EXPECT_EQ(children, (std::list<int>{5}));
    EXPECT_EQ(store.GetParentId(1, 5), 7);

    EXPECT_EQ(store.UpdateDataByNet(0, 1, 5, "XParentId", "8", -1, 0), 2);
    // Emptied before each new read, so that ids from an earlier one cannot satisfy the check.
    children.clear();
    // Object 5 was the only child of 7. A parent left without children answers EE_SHARE_ABSENT,
    // not 0 with an empty list.
    EXPECT_EQ(store.GetChildIds(1, 7, children), EE_SHARE_ABSENT);
    EXPECT_EQ(store.GetChildIds(1, 8, children), 0);
    EXPECT_EQ(children, (std::list<int>{5}));

    Put(1, 6, "XParentId", "8");
    std::map<int, int> parents;
    EXPECT_EQ(store.GetParentIds(1, parents), 2);
    EXPECT_EQ(parents, (std::map<int, int>{{5, 8}, {6, 8}}));
    std::list<int> within;
    // The wanted parents are the keys of the map: this asks for the children of 8.
    store.GetIdsWithParentIn(1, within, {{8, 0}});
    EXPECT_EQ(within, (std::list<int>{5, 6}));
    std::map<int, std::map<int, int>> all;
    // Counts types, not objects: 5 and 6 both have a parent, but both are of type 1.
    EXPECT_EQ(store.GetAllParentIds(all), 1);

    store.RemoveData(1, 5, 0);
    children.clear();
    store.GetChildIds(1, 8, children);
    EXPECT_EQ(children, (std::list<int>{6}));
    store.ClearData();
    EXPECT_EQ(store.GetChildIds(1, 8, children), EE_SHARE_ABSENT);
}

TEST_F(StoreTest, removing_the_last_key_of_a_child_unlinks_it)
{
    Put(1, 5, "XParentId", "7");
    EXPECT_EQ(store.RemoveKey(1, 5, "XParentId"), 1);
    std::list<int> children;
    EXPECT_EQ(store.GetChildIds(1, 7, children), EE_SHARE_ABSENT);
    // The object outlives its last key: it holds nothing, but is still counted.
    EXPECT_EQ(store.GetIdCount(1), 1);
}

// "XParentId" removed beside another key keeps its link; written again, the object moves to the
// new parent and is no longer listed under the former one, on both sides and through the file.
TEST_F(StoreTest, a_parent_key_written_again_after_its_removal_leaves_no_stale_child)
{
    CNetDataUser user;
    // Both sides derive from CNetDataShare, so the same steps run on each through the base
    // pointer.
    for (CNetDataShare* side : {static_cast<CNetDataShare*>(&store), static_cast<CNetDataShare*>(&user)}) {
        SCOPED_TRACE(side == &store ? "centre" : "user");
        ASSERT_EQ(side->UpdateDataByNet(0, 1, 5, "XParentId", "7", -1, 0), 1);
        // This second key keeps the object from becoming empty when "XParentId" is removed, which
        // is the case where the link to 7 stays.
        ASSERT_EQ(side->UpdateDataByNet(0, 1, 5, "k", "v", -1, 0), 1);
        EXPECT_EQ(side->RemoveKey(1, 5, "XParentId"), 1);
        // Gives 1, not 2: the key counts as new, so there is no former value to name parent 7, and
        // the link left behind must still be dropped.
        EXPECT_EQ(side->UpdateDataByNet(0, 1, 5, "XParentId", "8", -1, 0), 1);
        std::list<int> children;
        EXPECT_EQ(side->GetChildIds(1, 7, children), EE_SHARE_ABSENT);
        EXPECT_EQ(side->GetChildIds(1, 8, children), 0);
        EXPECT_EQ(children, (std::list<int>{5}));
        EXPECT_EQ(side->GetParentId(1, 5), 8);
    }
}

TEST_F(StoreTest, reads_copy_truncate_and_fall_back)
{
    Put(1, 1, "long", "0123456789");
    Put(1, 1, "empty", "");
    Put(1, 1, "XBJState", "3");
    // Room for four characters and the terminator. GetValue returns the full length, 10, so a
    // caller can tell from 10 >= 5 that the text was cut.
    char buf[5];
    EXPECT_EQ(store.GetValue(1, 1, "long", buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "0123");
    EXPECT_EQ(store.GetValue(1, 1, "none", buf, sizeof buf), EE_SHARE_ABSENT);
    // A missing key empties the buffer, so "0123" from the read before does not linger.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(store.GetValue(1, 1, "long", nullptr, 5), EE_BAD_PARAM);
    EXPECT_EQ(store.GetValue(1, 1, "long", buf, 0), EE_BAD_PARAM);
    // A key that is present but empty reads as 0; the default 9 is used only when the key is
    // missing.
    EXPECT_EQ(store.GetIntValue(1, 1, "empty", 9), 0);
    EXPECT_EQ(store.GetIntValue(1, 1, "none", 9), 9);
    EXPECT_EQ(store.GetXBJState(1, 1), 3);
    EXPECT_EQ(store.GetXBJState(1, 2), -1);
    EXPECT_EQ(store.PeekIntValue(1, 1, "none", 4), 4);
    EXPECT_STREQ(store.PeekValue(1, 1, "long", "d").c_str(), "0123456789");
    EXPECT_STREQ(store.PeekValue(1, 1, "none", "d").c_str(), "d");
    EXPECT_TRUE(store.HasKey(1, 1, "empty"));
    EXPECT_FALSE(store.HasKey(2, 1, "empty"));

    const char* names[] = {"XBJState", "none", "long"};
    // The -5 shows which slots were written: a name that is not found leaves its slot alone, and
    // the result counts the names found, 2 of 3.
    int ints[3] = {-5, -5, -5};
    EXPECT_EQ(store.GetIntValues(1, 1, names, ints, 3), 2);
    EXPECT_EQ(ints[0], 3);
    EXPECT_EQ(ints[1], -5);
    // The leading zero does not make the text octal.
    EXPECT_EQ(ints[2], 123456789);
    OS::SZString texts[3];
    EXPECT_EQ(store.GetValues(1, 1, names, texts, 3), 2);
    EXPECT_STREQ(texts[2].c_str(), "0123456789");
    // A missing object gives -1, which differs from an object that has none of the names.
    EXPECT_EQ(store.GetValues(1, 9, names, texts, 3), -1);
}

TEST_F(StoreTest, searches_count_every_match_and_store_up_to_the_capacity)
{
    for (int id = 1; id <= 5; ++id)
        Put(1, id, "kind", "cam");
    Put(1, 6, "kind", "nvr");
    int ids[2] = {0, 0};
    // On entry count is the capacity, on return the number of ids stored. The result itself counts
    // all five matches, so it can exceed count.
    int count = 2;
    EXPECT_EQ(store.FindIdsByValue(1, ids, &count, "kind", "cam", 0), 5);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    // Set again before each search, because the call writes to it.
    count = 2;
    // With 1 as the last argument the result stops at the capacity: 2 instead of 5.
    EXPECT_EQ(store.FindIdsByValue(1, ids, &count, "kind", "cam", 1), 2);
    EXPECT_EQ(store.FindIdByValue(1, "kind", "nvr"), 6);
    EXPECT_EQ(store.FindIdByValue(1, "kind", "dvr"), -1);
    Put(1, 7, "n", "42");
    // A number finds the key whose text is "42".
    EXPECT_EQ(store.FindIdByValue(1, "n", 42), 7);

    Put(1, 3, "XParentId", "100");
    Put(1, 4, "XParentId", "100");
    count = 8;
    int children[8];
    EXPECT_EQ(store.FindIdsByParent(1, children, &count, 100, 0), 2);
    count = 8;
    EXPECT_EQ(store.FindIdsByParentAndValue(1, children, &count, 100, "kind", "cam", 0), 2);
    // Both 3 and 4 match; the lower id is returned.
    EXPECT_EQ(store.FindChildIdByValue(1, 100, "kind", "cam"), 3);
    // Object 6 has this value but is not a child of 100.
    EXPECT_EQ(store.FindChildIdByValue(1, 100, "kind", "nvr"), -1);
}

TEST_F(StoreTest, ids_come_in_ascending_order)
{
    // Put out of order, so that the ascending order below comes from the store.
    for (const int id : {30, 10, 20})
        Put(2, id, "k", "v");
    SIntArray array;
    EXPECT_EQ(store.GetIds(2, array), 3);
    EXPECT_EQ(std::vector<int>(array.data, array.data + array.count), (std::vector<int>{10, 20, 30}));
    SIntArray none;
    EXPECT_EQ(store.GetIds(3, none), 0);
    EXPECT_EQ(none.data, nullptr);
    int two[2];
    // Unlike the searches above, this returns the number stored, 2, not the 3 that exist.
    EXPECT_EQ(store.GetIds(2, two, 2), 2);
    EXPECT_EQ(two[1], 20);
    EXPECT_EQ(store.GetIdCount(2), 3);
    EXPECT_EQ(store.GetIdCount(4), 0);
    // Object 40 does not exist yet and is made by the call; 10 is not in the list and keeps its
    // value.
    store.SetValueForIds(2, std::list<int>{20, 40}, "k", "w");
    EXPECT_EQ(Value(2, 40, "k"), "w");
    EXPECT_EQ(Value(2, 10, "k"), "v");
}

TEST_F(StoreTest, collected_values_are_newer_copies_and_an_earlier_copy_is_not_lost)
{
    const auto start = static_cast<unsigned>(CNetDataShare::Now());
    // The keys of the map choose the ids to look up; the values receive the copies. With nothing
    // newer, the call hands back the time it was given.
    std::map<int, char*> values{{1, nullptr}, {2, nullptr}};
    EXPECT_EQ(store.CollectNewValues(1, values, "k", start), start);
    // Moves the tick on, so the write below is stamped later than start; within the same tick it
    // would not count as newer.
    sys::advance_tick_for_test(5000);
    Put(1, 1, "k", "first");
    const unsigned since = start;
    const unsigned latest = store.CollectNewValues(1, values, "k", since);
    EXPECT_GT(latest, since);
    ASSERT_NE(values[1], nullptr);
    EXPECT_STREQ(values[1], "first");
    EXPECT_EQ(values[2], nullptr);
    Put(1, 1, "k", "second");
    // The same starting time is passed again, so the second write is also newer. Slot 1 still
    // holds the copy of "first", which the call has to deal with when it stores the new one.
    store.CollectNewValues(1, values, "k", since);
    EXPECT_STREQ(values[1], "second");
    // The caller owns the copies until this call, which also sets the slots back to null.
    CNetDataShare::FreeCollectedValues(values);
    EXPECT_EQ(values[1], nullptr);
}

TEST(SIntArray, reserve_and_assign)
{
    SIntArray array;
    EXPECT_EQ(array.Reserve(4), 4);
    int* room = array.data;
    // A smaller request returns the size asked for, 2, but keeps the block of 4, so data does not
    // move.
    EXPECT_EQ(array.Reserve(2), 2);
    EXPECT_EQ(array.data, room);
    int source[3] = {7, 8, 9};
    // With 0 the numbers are copied; source lives on the stack and must not be taken over.
    array.Assign(source, 3, 0);
    EXPECT_EQ(array.count, 3);
    EXPECT_EQ(array.data[2], 9);
    // With 1 the array takes over the new[] block, so the capacity drops to its size, 2.
    array.Assign(new int[2]{1, 2}, 2, 1);
    EXPECT_EQ(array.capacity, 2);
    EXPECT_EQ(array.data[1], 2);
    array.Assign(nullptr, 3, 0);
    EXPECT_EQ(array.count, 0);
}

TEST(PrintableText, control_bytes_and_backslashes_are_written_as_hex)
{
    // The backslash is escaped too, so a text that already contains \x0D cannot be confused with
    // an escaped carriage return.
    EXPECT_EQ(PrintableText("a\r\nb\\c\x7f\xff"), "a\\x0D\\x0Ab\\x5Cc\\x7F\\xFF");
    EXPECT_EQ(PrintableText(nullptr), "");
    // The output is cut at 256 characters.
    EXPECT_EQ(PrintableText(std::string(1000, 'x').c_str()).size(), 256u);
}

// Writers change, add and remove keys and objects while readers read through every copying
// read: run under ThreadSanitizer, a read that touches the store without the lock shows up, and
// a copy of a key removed meanwhile is never read after it was freed.
TEST(StoreThreads, readers_get_copies_while_writers_change_and_remove_keys)
{
    CNetDataCenter store;
    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        // w is captured by value, since the loop variable changes and goes away while the thread
        // runs.
        threads.emplace_back([&, w] {
            for (int i = 0; !stop.load(); ++i, writes.fetch_add(1)) {
                // Each value is 0 to 63 copies of one letter, so no writer stores a text longer
                // than the 64 that readers test for.
                const std::string value(static_cast<std::size_t>(i % 64), static_cast<char>('a' + w));
                store.UpdateDataByLocal(1, i % 8, "k", value.c_str(), -1, 0);
                store.UpdateDataByLocal(1, i % 8, "XParentId", std::to_string(i % 3).c_str(), -1, 0);
                // Neither 5 nor 13 shares a factor with 8, so in time the removals reach all eight
                // ids.
                if (i % 5 == 0)
                    store.RemoveKey(1, i % 8, "k");
                if (i % 13 == 0)
                    store.RemoveData(1, i % 8, 0);
            }
        });
    }
    std::atomic<long> reads{0};
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                for (int id = 0; id < 8; ++id) {
                    SShareItem copy;
                    if (store.FindItem(1, id, "k", copy) && copy.value.length() > 64)
                        ADD_FAILURE() << "torn value";
                    const OS::SZString peeked = store.PeekValue(1, id, "k", "");
                    store.PeekIntValue(1, id, "XParentId", 0);
                    // Larger than the longest value, 63 characters and the terminator.
                    char buf[80];
                    store.GetValue(1, id, "k", buf, sizeof buf);
                    std::list<int> children;
                    store.GetChildIds(1, id % 3, children);
                    int len = sizeof buf;
                    store.GetKeyNames(1, id, buf, &len);
                    // Counted once per id, so the 4800 awaited below come to 200 rounds of eight
                    // ids per reader on average.
                    reads.fetch_add(1);
                }
            }
        });
    }
    // Bounded by the work done, not by the time a busy machine gives the threads.
    const bool worked =
        sdktest::WaitFor([&] { return reads.load() >= 3 * 8 * 200 && writes.load() >= 2 * 200; }, 120000);
    // Set even when the wait ran out. The threads must be joined before the vector is destroyed,
    // as destroying a joinable std::thread ends the program.
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(worked) << reads.load() << " reads, " << writes.load() << " writes";
    EXPECT_GT(reads.load(), 0);
}
