#include "core/turn_queue.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

struct turn_queue::inlet::state {
    QMutex mutex;
    // mutex: the queue while it exists, the jobs and whether a turn is asked for.
    turn_queue* queue = nullptr;
    std::deque<job> jobs;
    bool asked = false;
    QThread* owner = nullptr;

    // Under the mutex: one turn at a time is asked of the owner's event loop.
    void ask_for_turn()
    {
        if (asked || !queue)
            return;
        asked = true;
        turn_queue* q = queue;
        QMetaObject::invokeMethod(
            q, [q] { q->run_turn(); }, Qt::QueuedConnection);
    }
};

turn_queue::turn_queue(qint64 budget_ns, QObject* parent) : QObject(parent), budget_ns_(budget_ns)
{
    inlet_.state_ = std::make_shared<inlet::state>();
    inlet_.state_->queue = this;
    inlet_.state_->owner = thread();
}

turn_queue::~turn_queue()
{
    std::deque<job> dropped;
    {
        QMutexLocker lock(&inlet_.state_->mutex);
        inlet_.state_->queue = nullptr;
        dropped.swap(inlet_.state_->jobs);
    }
    // Jobs are destroyed outside the lock: what they hold may hand work over in turn.
}

void turn_queue::inlet::hand_over(job work) const
{
    if (QThread::currentThread() == state_->owner) {
        {
            QMutexLocker lock(&state_->mutex);
            if (!state_->queue)
                return;
        }
        work();
        return;
    }
    queue(std::move(work));
}

void turn_queue::inlet::queue(job work) const
{
    QMutexLocker lock(&state_->mutex);
    if (!state_->queue)
        return;
    state_->jobs.push_back(std::move(work));
    state_->ask_for_turn();
}

std::size_t turn_queue::waiting() const
{
    QMutexLocker lock(&inlet_.state_->mutex);
    return inlet_.state_->jobs.size();
}

void turn_queue::run_turn()
{
    QElapsedTimer turn;
    turn.start();
    const std::shared_ptr<inlet::state> state = inlet_.state_;
    QPointer<turn_queue> alive(this);
    {
        QMutexLocker lock(&state->mutex);
        state->asked = false;
    }
    for (;;) {
        job next;
        {
            QMutexLocker lock(&state->mutex);
            if (state->jobs.empty())
                return;
            next = std::move(state->jobs.front());
            state->jobs.pop_front();
            // The rest has its turn asked for before this job runs: an event loop the job runs
            // (a modal dialog) goes on with it, and what was posted meanwhile comes first.
            if (!state->jobs.empty())
                state->ask_for_turn();
        }
        next();
        next = nullptr;
        if (!alive || turn.nsecsElapsed() >= budget_ns_)
            return;
    }
}
