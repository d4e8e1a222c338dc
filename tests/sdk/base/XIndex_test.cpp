/*
 * Checks the table that turns object pointers into handles and back, and the group that spreads
 * objects over several such tables. A handle packs a slot, a generation and a table number, and a
 * lookup needs all of them to match, so a handle kept after removal does not reach the slot's next
 * object. Add gives out a handle, LockGet or Get reads through it, and Remove returns the pointer
 * and raises the slot's generation. A successful LockGet is paired with UnLock.
 */
#include "base/XIndex.h"

#include <gtest/gtest.h>

#include <vector>

using XBASIC::CXIndex;
using XBASIC::CXIndexGroup;

namespace {

int g_objects[8];

}  // namespace

TEST(XHandle, bit_fields_and_special_values)
{
    XHandle h = XHandle::Make(0x12345, 0xAB, 5);
    EXPECT_EQ(h.Slot(), 0x12345);
    EXPECT_EQ(h.Generation(), 0xAB);
    EXPECT_EQ(h.Table(), 5);
    EXPECT_EQ(h.Flag(), 0);
    // The slot takes the low 20 bits, the generation the next 8, the table 3 and the flag the top
    // bit: 5 << 28 | 0xAB << 20 | 0x12345.
    EXPECT_EQ(static_cast<int>(h), 0x5AB12345);
    XHandle unset;
    EXPECT_EQ(static_cast<int>(unset), 0x7FFFFFFF);
    EXPECT_EQ(unset.Slot(), 0xFFFFF);
    h.Reset();
    EXPECT_TRUE(h == 0x7FFFFFFF);
    EXPECT_TRUE(XHandle(-1).Flag() == 1);
}

TEST(CXIndex, fresh_table_issues_generation_table_plus_8_and_removal_retires_the_handle)
{
    CXIndex table(3, 512);
    XHandle h = table.Add(&g_objects[0]);
    EXPECT_EQ(h.Slot(), 0);
    EXPECT_EQ(h.Generation(), 11);
    EXPECT_EQ(h.Table(), 3);
    EXPECT_EQ(table.IsValid(h), 1);
    EXPECT_EQ(table.Remove(h), &g_objects[0]);
    EXPECT_EQ(table.IsValid(h), 0);
    EXPECT_EQ(table.Remove(h), nullptr);
    EXPECT_EQ(table.LockGet(h), nullptr);

    // Next-fit: slot 0 comes round again only after the other 511 slots were passed.
    std::vector<XHandle> others;
    // These take slots 1 to 511, so the search wraps and the next Add returns to slot 0, whose
    // generation the removal raised from 11 to 12.
    for (int i = 0; i < 511; ++i)
        others.push_back(table.Add(&g_objects[1]));
    EXPECT_EQ(others.back().Slot(), 511);
    XHandle again = table.Add(&g_objects[2]);
    EXPECT_EQ(again.Slot(), 0);
    EXPECT_EQ(again.Generation(), 12);
}

TEST(CXIndex, first_object_of_table_0_is_0x00800000)
{
    CXIndex table(0, 512);
    EXPECT_EQ(static_cast<int>(table.Add(&g_objects[0])), 0x00800000);
}

TEST(CXIndex, generation_256_wraps_to_1)
{
    CXIndex table(0, 1);
    XHandle h = table.Add(&g_objects[0]);
    ASSERT_EQ(h.Generation(), 8);
    // Each round raises the generation by one: it starts at 8, the first round gives 9 and the
    // 247th gives 255.
    for (int i = 0; i < 247; ++i) {
        ASSERT_EQ(table.Remove(h), &g_objects[0]);
        h = table.Add(&g_objects[0]);
        ASSERT_EQ(h.Generation(), 9 + i);
    }
    ASSERT_EQ(h.Generation(), 255);
    ASSERT_EQ(table.Remove(h), &g_objects[0]);  // the slot now holds 256
    XHandle wrapped = table.Add(&g_objects[0]);
    EXPECT_EQ(wrapped.Slot(), 0);
    EXPECT_EQ(wrapped.Generation(), 1);
    EXPECT_EQ(table.IsValid(wrapped), 1);
    EXPECT_EQ(table.IsValid(h), 0);
}

TEST(CXIndex, full_table_grows_by_1024_with_the_receiving_slot_at_table_plus_8)
{
    CXIndex table(6, 512);
    for (int i = 0; i < 512; ++i)
        table.Add(&g_objects[0]);
    XHandle h513 = table.Add(&g_objects[1]);
    // 512 slots plus 1024 make 1536. Slot 512, which receives the object that forced the growth,
    // starts at 6 + 8 = 14; slot 513 starts at 0, and its handle 0x60000201 is valid all the same.
    EXPECT_EQ(table.GetCount(), 1536);
    EXPECT_EQ(h513.Slot(), 512);
    EXPECT_EQ(h513.Generation(), 14);
    XHandle h514 = table.Add(&g_objects[2]);
    EXPECT_EQ(h514.Slot(), 513);
    EXPECT_EQ(h514.Generation(), 0);
    EXPECT_EQ(table.LockGet(h514), &g_objects[2]);
    table.UnLock(h514);
}

TEST(CXIndex, table_at_the_maximum_size_refuses_and_says_so)
{
    CXIndex table(0, CXIndex::kMaxSlots);
    for (int i = 0; i < CXIndex::kMaxSlots; ++i)
        ASSERT_NE(static_cast<int>(table.Add(&g_objects[0])), 0);
    testing::internal::CaptureStdout();
    XHandle refused = table.Add(&g_objects[1]);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CIndex-Out-Max-Size\r\n");
    EXPECT_EQ(static_cast<int>(refused), 0);
    EXPECT_EQ(table.GetCount(), CXIndex::kMaxSlots);
}

TEST(CXIndex, handles_that_name_nothing_are_never_valid)
{
    CXIndex table2(2, 16);
    CXIndex table5(5, 16);
    XHandle h5 = table5.Add(&g_objects[0]);
    XHandle h2 = table2.Add(&g_objects[0]);
    ASSERT_EQ(h2.Slot(), h5.Slot());
    // h2 is slot 0, generation 10, table 2. After the three special values come the same slot in
    // another table, the next generation, a slot never filled, and h2 itself with the flag bit
    // set.
    for (XHandle bad :
         {XHandle(0), XHandle(-1), XHandle(0x7FFFFFFF), h5, XHandle::Make(h2.Slot(), h2.Generation() + 1, 2),
          XHandle::Make(15, 10, 2), XHandle(static_cast<std::int32_t>(static_cast<std::uint32_t>(h2) | 0x80000000u))}) {
        EXPECT_EQ(table2.IsValid(bad), 0) << std::hex << static_cast<int>(bad);
        EXPECT_EQ(table2.LockGet(bad), nullptr);
    }
    EXPECT_EQ(table2.IsValid(h2), 1);
}

TEST(CXIndex, walk_visits_every_registered_object_once)
{
    CXIndex table(4, 8);
    XHandle a = table.Add(&g_objects[0]);
    table.Add(&g_objects[1]);
    XHandle c = table.Add(&g_objects[2]);
    // The second Add's handle was not kept, so it is rebuilt: slot 1, generation 4 + 8 = 12, table
    // 4.
    table.Remove(XHandle::Make(1, 12, 4));
    table.ResetCursor();
    // GetNext writes the handle of each object it returns into this cursor, which is how the loop
    // collects the handles.
    XHandle cursor = XHandle::Make(0, 0, 4);
    std::vector<void*> seen;
    std::vector<int> handles;
    while (void* object = table.GetNext(cursor)) {
        seen.push_back(object);
        handles.push_back(cursor);
    }
    EXPECT_EQ(seen, (std::vector<void*>{&g_objects[0], &g_objects[2]}));
    EXPECT_EQ(handles, (std::vector<int>{a, c}));
    EXPECT_EQ(table.Get(c), &g_objects[2]);
    EXPECT_EQ(table.GetUsedCount(), 2);
}

TEST(CXIndexGroup, nine_adds_spread_over_tables_0_to_7_then_0)
{
    CXIndexGroup group(4);
    std::vector<int> tables;
    std::vector<XHandle> handles;
    for (int i = 0; i < 9; ++i) {
        handles.push_back(group.Add(&g_objects[i % 8]));
        tables.push_back(handles.back().Table());
    }
    EXPECT_EQ(tables, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(group.LockGet(handles[5]), &g_objects[5]);
    group.UnLock(handles[5]);
    // The ninth object is g_objects[8 % 8], so it shares its pointer with the first but has a
    // handle of its own.
    EXPECT_EQ(group.Remove(handles[8]), &g_objects[0]);
    EXPECT_EQ(group.LockGet(handles[8]), nullptr);
}
