#include "base/XLogRecycler.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

struct Kept {
    int id = 0;
};

// A store of its own: the objects of these tests never meet the SDK's.
using Store = XBASIC::CXLogRecycler<Kept, 4>;

Kept* Take()
{
    return Store::Take();
}

void Free(Kept* object)
{
    Store::Keep(object, true);
}

// Hands every object kept back, emptying the store.
std::vector<Kept*> TakeAll()
{
    std::vector<Kept*> taken;
    while (Kept* object = Take())
        taken.push_back(object);
    return taken;
}

TEST(XLogRecycler, every_object_comes_back_once_oldest_first_also_after_the_ring_wraps)
{
    ASSERT_TRUE(TakeAll().empty());
    std::vector<Kept*> made;
    for (int i = 0; i < 6; ++i)
        made.push_back(new Kept{i});
    // Kept 0..3; the store is full, so 4 and 5 are deleted as they are freed.
    for (Kept* object : made)
        Free(object);
    // Takes and frees that move the ring's start round it more than once.
    for (int round = 0; round < 7; ++round) {
        Kept* oldest = Take();
        ASSERT_NE(oldest, nullptr);
        Free(oldest);
    }
    const std::vector<Kept*> taken = TakeAll();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(std::set<Kept*>(taken.begin(), taken.end()).size(), 4u);
    // 7 rounds on a ring of 4: the order 0 1 2 3 is turned by 3.
    std::vector<int> ids;
    for (const Kept* object : taken)
        ids.push_back(object->id);
    EXPECT_EQ(ids, (std::vector<int>{3, 0, 1, 2}));
    for (Kept* object : taken)
        delete object;
}

}  // namespace
