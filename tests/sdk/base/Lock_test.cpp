/*
 * Tests a lock that its owning thread may enter repeatedly, and the guard that leaves it at the
 * end of a scope. The owner's own TryLock succeeds however often it has entered, so whether the
 * lock is held is asked from a second thread. The later cases cover a guard that switches or
 * adopts locks, and four threads adding to one counter.
 */
#include "base/Lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Returns TryLock's answer, 0 for entered and -1 for busy. A lock it gets is left in the same
// thread, since only the owner can leave it.
int TryFromOtherThread(XBASIC::CLock& lock)
{
    int result = 1;
    std::thread other([&] {
        result = lock.TryLock();
        if (result == 0)
            lock.Unlock();
    });
    other.join();
    return result;
}

}  // namespace

TEST(Lock, owner_may_enter_again_and_trylock_succeeds_for_the_owner)
{
    XBASIC::CLock lock;
    lock.Lock();
    EXPECT_EQ(lock.TryLock(), 0);
    lock.Lock();
    EXPECT_EQ(TryFromOtherThread(lock), -1);
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(TryFromOtherThread(lock), -1);  // entered three times, left twice
    lock.Unlock();
    EXPECT_EQ(TryFromOtherThread(lock), 0);
}

TEST(Lock, only_the_owner_can_leave_it)
{
    sys::recursive_lock lock;
    lock.lock();
    bool released_by_other = true;
    std::thread other([&] { released_by_other = lock.unlock(); });
    other.join();
    EXPECT_FALSE(released_by_other);
    EXPECT_TRUE(lock.unlock());
    EXPECT_FALSE(lock.unlock());
}

TEST(Lock, autolock_leaves_on_scope_end_switches_locks_and_adopts_an_entered_one)
{
    XBASIC::CLock first, second;
    {
        XBASIC::CAutoLock hold(&first);
        EXPECT_EQ(hold.GetLock(), &first);
        EXPECT_EQ(TryFromOtherThread(first), -1);
        // With 1 the guard enters the new lock itself and leaves the one it held.
        hold.SetLock(&second, 1);
        EXPECT_EQ(TryFromOtherThread(first), 0);
        EXPECT_EQ(TryFromOtherThread(second), -1);
        first.Lock();
        hold.SetLock(&first, 0);  // adopted: already entered by this thread
        EXPECT_EQ(TryFromOtherThread(second), 0);
        EXPECT_EQ(TryFromOtherThread(first), -1);
    }
    EXPECT_EQ(TryFromOtherThread(first), 0);
    XBASIC::CAutoLock empty;
    EXPECT_EQ(empty.GetLock(), nullptr);
    XBASIC::CAutoLock none(nullptr);
    EXPECT_EQ(none.GetLock(), nullptr);
}

TEST(Lock, a_guard_handed_a_lock_it_does_not_hold_cannot_release_another_threads_hold)
{
    XBASIC::CLock lock;
    std::atomic<bool> held{false}, done{false};
    std::thread owner([&] {
        lock.Lock();
        held = true;
        while (!done)
            std::this_thread::yield();
        lock.Unlock();
    });
    while (!held)
        std::this_thread::yield();
    {
        // The guard takes the lock as already entered, so its end tries to leave it; this thread
        // is not the owner, and the hold must survive.
        XBASIC::CAutoLock careless;
        careless.SetLock(&lock, 0);
    }
    EXPECT_EQ(lock.TryLock(), -1);  // still the owner's
    done = true;
    owner.join();
    EXPECT_EQ(lock.TryLock(), 0);
    lock.Unlock();
}

TEST(Lock, excludes_other_threads)
{
    XBASIC::CLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                XBASIC::CAutoLock hold(&lock);
                // A second entry by the same thread, which would block on a lock that is not
                // recursive.
                XBASIC::CAutoLock again(&lock);
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // The counter is a plain long, so a gap in the exclusion could lose additions.
    EXPECT_EQ(counter, 80000);
}
