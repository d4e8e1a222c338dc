/*
 * Exercises reference counting on CXObject and the deferred release queue behind ReleaseLater and
 * DrainReleaseQueue. Objects start with a count of zero, so a test takes a reference with AddRef
 * before handing the object to the queue, whose drain then performs the matching Release.
 * Destruction is observed through a counter that belongs to the test, which must outlive the
 * objects pointing at it. The queue is shared by the whole process, so its tests use a fixture
 * that empties it first.
 */
#include "base/Referable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Tracked : XBASIC::CXObject {
    explicit Tracked(std::atomic<int>& destroyed) : destroyed(destroyed) { }
    ~Tracked() override { ++destroyed; }
    std::atomic<int>& destroyed;
};

// Queues another object for later release from inside its own destruction.
struct Chaining : XBASIC::CXObject {
    explicit Chaining(XBASIC::IReferable* next) : next(next) { }
    ~Chaining() override { XBASIC::ReleaseLater(next); }
    XBASIC::IReferable* next;
};

// Release throws before any count changes and never deletes, so instances can live on the stack.
struct ThrowsStd : XBASIC::CXObject {
    int Release() override { throw std::runtime_error("boom"); }
};

struct ThrowsOther : XBASIC::CXObject {
    int Release() override { throw 42; }
};

std::atomic<int> g_wakes{0};

// Takes no arguments, so its tally has to sit at namespace scope and be reset by the test that
// uses it.
void CountWake()
{
    ++g_wakes;
}

class ReleaseQueue : public ::testing::Test {
protected:
    // One drain may not be enough, because a release it performs can queue another object; the
    // loop ends when a drain reports that it released nothing.
    void SetUp() override
    {
        // Start from an empty queue whatever ran before in this process.
        while (XBASIC::DrainReleaseQueue()) {
        }
    }
};

}  // namespace

TEST(Referable, born_floating_and_destroyed_by_the_release_that_reaches_zero)
{
    std::atomic<int> destroyed{0};
    auto* object = new Tracked(destroyed);
    EXPECT_EQ(object->RefCount(), 0);
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(Referable, release_of_a_floating_object_complains_and_keeps_it)
{
    std::atomic<int> destroyed{0};
    auto* object = new Tracked(destroyed);
    testing::internal::CaptureStdout();
    EXPECT_EQ(object->Release(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Check Please Error(IReferable)!\n");
    EXPECT_EQ(destroyed, 0);
    // The count is still zero after the refused release, so the test has to delete the object
    // itself.
    delete object;
}

TEST(Referable, release_after_nonzero_addref_destroys_floating_and_keeps_owned_objects)
{
    // A floating object goes 0 to 1 and back to 0, which destroys it; one with an owner goes 1 to
    // 2 and back to 1, and survives.
    const auto drop_if_unowned = [](XBASIC::IReferable* object) {
        if (object->AddRef() != 0)
            object->Release();
    };
    std::atomic<int> destroyed{0};
    drop_if_unowned(new Tracked(destroyed));
    EXPECT_EQ(destroyed, 1);

    auto* owned = new Tracked(destroyed);
    owned->AddRef();
    drop_if_unowned(owned);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(owned->RefCount(), 1);
    owned->Release();
    EXPECT_EQ(destroyed, 2);
}

TEST(Referable, counts_stay_exact_under_concurrent_addref_and_release)
{
    std::atomic<int> destroyed{0};
    auto* object = new Tracked(destroyed);
    // This reference keeps the count at 1 or more, so none of the 80000 releases in the threads
    // can destroy the object early.
    object->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < 20000; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_EQ(destroyed, 0);
    object->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ReleaseQueue, drain_releases_what_was_queued_and_reports_whether_it_did)
{
    EXPECT_EQ(XBASIC::DrainReleaseQueue(), 0);
    std::atomic<int> destroyed{0};
    for (int i = 0; i < 3; ++i) {
        auto* object = new Tracked(destroyed);
        object->AddRef();
        XBASIC::ReleaseLater(object);
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(XBASIC::DrainReleaseQueue(), 1);
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(XBASIC::DrainReleaseQueue(), 0);
}

TEST_F(ReleaseQueue, object_queued_during_a_drain_waits_for_the_next_drain)
{
    std::atomic<int> destroyed{0};
    auto* later = new Tracked(destroyed);
    later->AddRef();
    auto* first = new Chaining(later);
    first->AddRef();
    XBASIC::ReleaseLater(first);
    // Releasing first runs its destructor, which queues later while the drain is under way;
    // destroyed stays 0 until the second drain.
    EXPECT_EQ(XBASIC::DrainReleaseQueue(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(XBASIC::DrainReleaseQueue(), 1);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ReleaseQueue, the_first_object_queued_since_a_drain_calls_the_waker_and_later_ones_do_not)
{
    g_wakes = 0;
    XBASIC::SetReleaseQueueWaker(&CountWake);
    std::atomic<int> destroyed{0};
    for (int i = 0; i < 3; ++i) {
        auto* object = new Tracked(destroyed);
        object->AddRef();
        XBASIC::ReleaseLater(object);
    }
    EXPECT_EQ(g_wakes, 1);
    // An object queued by a release inside the drain wakes the drainer for the next drain.
    auto* next = new Tracked(destroyed);
    next->AddRef();
    auto* chain = new Chaining(next);
    chain->AddRef();
    XBASIC::ReleaseLater(chain);
    // No drain has happened since the first three objects, so chain is the fourth entry of the
    // same batch and wakes nobody.
    EXPECT_EQ(g_wakes, 1);
    EXPECT_EQ(XBASIC::DrainReleaseQueue(), 1);
    // This drain destroys three Tracked objects and chain, whose destructor queues next and so
    // calls the waker a second time.
    EXPECT_EQ(g_wakes, 2);
    EXPECT_EQ(XBASIC::DrainReleaseQueue(), 1);
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(XBASIC::DrainReleaseQueue(), 0);
    // The waker outlasts the test unless cleared, and later tests would go on calling CountWake.
    XBASIC::SetReleaseQueueWaker(nullptr);
    EXPECT_EQ(g_wakes, 2);
}

TEST_F(ReleaseQueue, a_release_that_throws_is_reported_and_the_drain_goes_on)
{
    std::atomic<int> destroyed{0};
    ThrowsStd throws_std;
    ThrowsOther throws_other;
    auto* normal = new Tracked(destroyed);
    normal->AddRef();
    XBASIC::ReleaseLater(&throws_std);
    XBASIC::ReleaseLater(&throws_other);
    XBASIC::ReleaseLater(normal);
    testing::internal::CaptureStderr();
    EXPECT_EQ(XBASIC::DrainReleaseQueue(), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ReleaseObjectError:boom"), std::string::npos) << log;
    EXPECT_NE(log.find("ReleaseObjectError:error deleting object"), std::string::npos) << log;
    EXPECT_EQ(destroyed, 1);
    // An entry whose Release threw is not kept for another try, so the queue holds no pointer to
    // the stack objects when they go out of scope.
    EXPECT_EQ(XBASIC::DrainReleaseQueue(), 0);
}

TEST_F(ReleaseQueue, many_producers_and_one_drainer_release_every_object_once)
{
    std::atomic<int> destroyed{0};
    std::atomic<bool> producing{true};
    constexpr int producers = 4, per_producer = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < producers; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < per_producer; ++i) {
                auto* object = new Tracked(destroyed);
                object->AddRef();
                XBASIC::ReleaseLater(object);
            }
        });
    std::thread drainer([&] {
        while (producing.load())
            XBASIC::DrainReleaseQueue();
    });
    for (auto& thread : threads)
        thread.join();
    // Cleared only after the producers are joined. The drainer may leave its loop with objects
    // still queued, so the drains below, now without a competitor, collect the rest and bring the
    // total to 4 * 5000 = 20000.
    producing = false;
    drainer.join();
    XBASIC::DrainReleaseQueue();
    XBASIC::DrainReleaseQueue();
    EXPECT_EQ(destroyed, producers * per_producer);
}
