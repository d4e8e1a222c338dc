/*
 * Checks that jobs handed to a queue from other threads run on the thread that owns it, in each
 * sender's order, without starving that thread's other events. Most tests let a sender thread hand
 * over its jobs and finish first, then pump the owner's event loop and compare what was recorded.
 * Waiting for the sender runs no events, so the backlog is complete before its first job runs. The
 * remaining cases cover a hand-over on the owner thread itself and jobs that outlive the queue.
 */
#include "core/turn_queue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

// Runs the owner's event loop until every job handed over has run.
void run_until_empty(const turn_queue& q)
{
    while (q.waiting() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // One more pass after the count reaches zero, for events that the last job itself posted.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

TEST(turn_queue, jobs_from_several_threads_run_on_the_owner_thread_each_thread_in_its_order)
{
    turn_queue q(4000000);
    const int threads = 6;
    const int each = 500;
    std::vector<std::vector<int>> seen(threads);
    std::atomic<int> off_owner{0};
    QThread* owner = QThread::currentThread();
    std::vector<std::unique_ptr<QThread>> senders;
    for (int t = 0; t < threads; ++t) {
        const turn_queue::inlet in = q.entry();
        senders.emplace_back(QThread::create([in, t, &seen, &off_owner, owner] {
            for (int i = 0; i < each; ++i)
                in.hand_over([t, i, &seen, &off_owner, owner] {
                    if (QThread::currentThread() != owner)
                        ++off_owner;
                    // Needs no lock: the senders only pass the reference on, and the vectors are
                    // touched on the owner thread alone.
                    seen[t].push_back(i);
                });
        }));
        senders.back()->start();
    }
    // The owner is blocked here without an event loop, so all 6 * 500 = 3000 jobs pile up; a
    // hand-over that waited for its job would deadlock.
    for (auto& s : senders)
        s->wait();
    run_until_empty(q);
    EXPECT_EQ(off_owner, 0);
    for (int t = 0; t < threads; ++t) {
        // Stops the test on a lost job, before the loop below indexes past the end.
        ASSERT_EQ(seen[t].size(), std::size_t(each)) << "thread " << t;
        for (int i = 0; i < each; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(turn_queue, a_backlog_never_holds_an_event_posted_during_it_behind_all_of_it)
{
    // A zero budget runs one job a turn: what is posted while the first job runs comes before
    // the rest of the backlog.
    turn_queue q(0);
    std::vector<QString> order;
    QObject receiver;
    QThread* sender = QThread::create([in = q.entry(), &order, &receiver] {
        in.hand_over([&order, &receiver] {
            order.push_back(QStringLiteral("job 1"));
            QMetaObject::invokeMethod(
                &receiver, [&order] { order.push_back(QStringLiteral("input")); }, Qt::QueuedConnection);
        });
        for (int i = 2; i <= 4; ++i)
            in.hand_over([&order, i] { order.push_back(QStringLiteral("job %1").arg(i)); });
    });
    sender->start();
    sender->wait();
    delete sender;
    run_until_empty(q);
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], QStringLiteral("job 1"));
    // The next turn was asked for before job 1 ran, so it may come before the input; the rest
    // of the backlog never does.
    const auto input = std::find(order.begin(), order.end(), QStringLiteral("input"));
    // Index 1 is right behind job 1, index 2 has job 2 in between; 3 or more means that the
    // backlog went first. An input that was not found gives 5 and fails too.
    EXPECT_LE(input - order.begin(), 2);
    std::vector<QString> jobs;
    for (const QString& s : order)
        if (s != QStringLiteral("input"))
            jobs.push_back(s);
    EXPECT_EQ(jobs,
              (std::vector<QString>{QStringLiteral("job 1"), QStringLiteral("job 2"), QStringLiteral("job 3"),
                                    QStringLiteral("job 4")}));
}

TEST(turn_queue, a_job_handed_over_on_the_owner_thread_runs_at_once)
{
    turn_queue q(4000000);
    bool ran = false;
    q.hand_over([&ran] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(q.waiting(), 0u);
}

TEST(turn_queue, jobs_left_when_the_queue_goes_never_run_and_later_ones_are_dropped)
{
    auto q = std::make_unique<turn_queue>(4000000);
    const turn_queue::inlet in = q->entry();
    // Its use count shows whether the job was destroyed: the closure in the queue holds a second
    // reference until the queue goes.
    auto held = std::make_shared<int>(7);
    bool ran = false;
    QThread* before = QThread::create([in, held, &ran] { in.hand_over([held, &ran] { ran = true; }); });
    before->start();
    before->wait();
    delete before;
    ASSERT_EQ(q->waiting(), 1u);
    q.reset();
    // The waiting job and what it held are gone with the queue.
    EXPECT_EQ(held.use_count(), 1);
    QThread* after = QThread::create([in, &ran] { in.hand_over([&ran] { ran = true; }); });
    after->start();
    after->wait();
    delete after;
    // On the owner thread a live queue would run this at once, so the inlet must notice here too
    // that the queue is gone.
    in.hand_over([&ran] { ran = true; });
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_FALSE(ran);
}

TEST(turn_queue, an_event_loop_inside_a_job_goes_on_with_the_rest_in_order)
{
    turn_queue q(4000000);
    std::vector<int> order;
    QThread* sender = QThread::create([in = q.entry(), &order] {
        in.hand_over([&order] {
            order.push_back(1);
            // A modal dialog's loop: the jobs behind this one run inside it.
            QEventLoop inner;
            // Posted before exec(), so that the inner loop is sure to end.
            QMetaObject::invokeMethod(
                &inner, [&inner] { inner.quit(); }, Qt::QueuedConnection);
            inner.exec();
            // The quit may come before jobs 2 and 3, so further passes let them run while job 1 is
            // still on the stack. The limit of 100 turns a stuck queue into a failure instead of a
            // hang.
            for (int i = 0; i < 100 && order.size() < 3; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            order.push_back(10);
        });
        in.hand_over([&order] { order.push_back(2); });
        in.hand_over([&order] { order.push_back(3); });
    });
    sender->start();
    sender->wait();
    delete sender;
    run_until_empty(q);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 10}));
}
