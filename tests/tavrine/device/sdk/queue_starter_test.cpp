/*
 * Checks the shared starter that launches back-end threads one after another on a thread of its
 * own, and the back-ends that depend on it. Callers file a start under the address of a key and
 * may cancel it by that key. To get a known state, the tests first put a start that blocks on a
 * gate, wait until it has been entered, and then queue more behind it, which cannot run before the
 * gate is released. The back-end used here notes both the code and the thread of each operation.
 */
#include "backend_probe.h"
#include "device/sdk/legacy.h"
#include "device/sdk/queue_starter.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using test_support::backend_probe;

// A legacy back-end whose operations only record on which thread they ran.
class thread_noting_backend : public sdk::legacy {
public:
    // Stops the queue while the lock and the lists that execute uses still exist.
    ~thread_noting_backend() override { stop_queue(); }

    bool execute(const sdk::prototype::operation& op) override
    {
        {
            QMutexLocker guard(&lock_);
            codes_.append(op.code);
            threads_.append(QThread::currentThread());
        }
        if (op.code == 8)
            emit done(ident());
        return true;
    }

    QList<int> codes() const
    {
        QMutexLocker guard(&lock_);
        return codes_;
    }
    QList<QThread*> threads() const
    {
        QMutexLocker guard(&lock_);
        return threads_;
    }

private:
    // Guards both lists together, so entries at the same index belong to the same operation.
    mutable QMutex lock_;
    QList<int> codes_;
    QList<QThread*> threads_;
};

// Holds the starter's thread inside a start until released, so what is asked for behind it
// is surely still waiting.
struct starter_gate {
    std::mutex lock;
    // Serves both directions, the test waiting for entered and the starter for open, which is why
    // every change wakes all waiters and each wait has its own predicate.
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void hold()
    {
        std::unique_lock<std::mutex> guard(lock);
        entered = true;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
    }
    // Call this before relying on the gate: until it returns, the blocking start may itself still
    // be waiting in line.
    void wait_entered()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

TEST(queue_starter, starts_run_in_the_order_asked_and_off_the_asking_thread)
{
    auto& starter = sdk::queue_starter::instance();
    std::mutex lock;
    std::vector<int> order;
    std::atomic<bool> on_caller{false};
    std::atomic<int> finished{0};
    const auto caller = std::this_thread::get_id();
    const int key = 0;
    for (int i = 0; i < 200; ++i)
        starter.request(&key, [&, i] {
            if (std::this_thread::get_id() == caller)
                on_caller = true;
            // The counter is raised after the entry is added, so once it reads 200 the list is
            // complete and the test may read it without the lock.
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(i);
            ++finished;
        });
    ASSERT_TRUE(backend_probe::wait_for([&] { return finished.load() == 200; }, 60000));
    EXPECT_FALSE(on_caller.load());
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(order[std::size_t(i)], i);
}

TEST(queue_starter, cancel_forgets_waiting_starts_and_waits_for_a_running_one)
{
    auto& starter = sdk::queue_starter::instance();
    starter_gate gate;
    // Both hold 0, but the starter tells requests apart by address, so they are two separate keys.
    const int held = 0;
    const int waiting = 0;
    std::atomic<bool> held_done{false};
    std::atomic<bool> waiting_ran{false};
    starter.request(&held, [&] {
        gate.hold();
        held_done = true;
    });
    starter.request(&waiting, [&] { waiting_ran = true; });
    gate.wait_entered();
    // Must return although another start is running; if it waited for that one, the test would
    // hang, since this same thread releases the gate below.
    starter.cancel(&waiting);
    std::atomic<bool> cancel_returned{false};
    // This cancel blocks until the held start ends, so it runs on a thread of its own and leaves
    // the test free to release the gate.
    std::thread canceller([&] {
        starter.cancel(&held);
        cancel_returned = true;
    });
    // The held start still runs: its cancel must not return before it ends.
    QThread::msleep(100);
    EXPECT_FALSE(cancel_returned.load());
    gate.release();
    canceller.join();
    EXPECT_TRUE(held_done.load());
    // Whatever comes after runs, the forgotten start does not.
    std::atomic<bool> later{false};
    // Starts run in the order asked, so had the cancelled one still been in line, it would have
    // run before this. It also shows that a key can be used again after a cancel.
    starter.request(&held, [&] { later = true; });
    ASSERT_TRUE(backend_probe::wait_for([&] { return later.load(); }, 60000));
    EXPECT_FALSE(waiting_ran.load());
}

TEST(sdk_queue, many_backends_queued_at_once_each_report_to_their_own_line)
{
    const int count = 64;
    std::vector<std::unique_ptr<thread_noting_backend>> backends;
    QMap<QString, int> done_by_ident;
    // Its thread is the test's, so done signals from the queue threads arrive through the event
    // loop and the map needs no lock. Being declared last, it is destroyed first, which cuts the
    // connections before the map goes.
    QObject context;
    for (int i = 0; i < count; ++i) {
        backends.push_back(std::make_unique<thread_noting_backend>());
        ASSERT_TRUE(backends.back()->init(QStringLiteral("line-%1").arg(i), device{}));
        QObject::connect(backends.back().get(), &sdk::prototype::done, &context,
                         [&done_by_ident](const QString& ident) { ++done_by_ident[ident]; });
    }
    for (auto& b : backends) {
        b->reboot();
        b->change_port(QStringLiteral("http"), 80);
    }
    const auto reported = [&] {
        int n = 0;
        for (int d : done_by_ident)
            n += d;
        return n;
    };
    // Two sequences for each of 64 back-ends make 128 reports. The wait accepts more, and the
    // exact count of 2 per line below catches any surplus.
    ASSERT_TRUE(backend_probe::wait_for([&] { return reported() >= 2 * count; }, 60000));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        auto& b = *backends[std::size_t(i)];
        ASSERT_TRUE(b.wait_idle(10000));
        EXPECT_EQ(done_by_ident.value(QStringLiteral("line-%1").arg(i)), 2);
        EXPECT_EQ(done_by_ident.size(), count);
        // The two calls keep their order and do not mix: the six codes of reboot, then 3 and 8 of
        // change_port.
        EXPECT_EQ(b.codes(), (QList<int>{12, 13, 15, 14, 6, 8, 3, 8}));
        // Every operation ran on the back-end's own thread, never on the caller's.
        for (QThread* t : b.threads())
            EXPECT_EQ(t, static_cast<QThread*>(&b));
    }
}

TEST(sdk_queue, backend_destroyed_before_its_thread_was_started_runs_nothing)
{
    auto& starter = sdk::queue_starter::instance();
    starter_gate gate;
    const int key = 0;
    starter.request(&key, [&] { gate.hold(); });
    gate.wait_entered();
    auto doomed = std::make_unique<thread_noting_backend>();
    // Queued behind the doomed back-end, so its finished sequence shows that the starter got past
    // the place where the other had been waiting.
    thread_noting_backend survivor;
    doomed->reboot();
    survivor.reboot();
    // The starter is held: the doomed back-end's start is still waiting when it goes.
    doomed.reset();
    gate.release();
    ASSERT_TRUE(survivor.wait_idle(10000));
    EXPECT_EQ(survivor.codes(), (QList<int>{12, 13, 15, 14, 6, 8}));
}

TEST(sdk_queue, wait_idle_waits_for_a_start_not_yet_made)
{
    auto& starter = sdk::queue_starter::instance();
    starter_gate gate;
    const int key = 0;
    starter.request(&key, [&] { gate.hold(); });
    gate.wait_entered();
    thread_noting_backend backend;
    backend.reboot();
    // The thread is not made yet: the wait must not end on a thread that never ran.
    EXPECT_FALSE(backend.wait_idle(100));
    EXPECT_TRUE(backend.codes().isEmpty());
    gate.release();
    // The same wait, repeated after the release, now covers both the late start and the whole run.
    ASSERT_TRUE(backend.wait_idle(10000));
    EXPECT_EQ(backend.codes(), (QList<int>{12, 13, 15, 14, 6, 8}));
}

}  // namespace
