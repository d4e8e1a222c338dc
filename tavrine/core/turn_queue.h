// Work handed over from any thread and run on the owner's thread in the order it was handed
// over, no longer than a time budget per event-loop turn, so that a burst of reports never holds
// input and paint behind it. Construction, destruction and the runs: the owner's thread.
// hand_over and queue: any thread, also after the queue is gone (the work is then dropped).
#pragma once

#include <QMutex>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>

class turn_queue : public QObject {
    Q_OBJECT

public:
    using job = std::function<void()>;

    // A turn runs jobs until budget_ns have passed (at least one job a turn).
    explicit turn_queue(qint64 budget_ns, QObject* parent = nullptr);
    ~turn_queue() override;

    // What a thread keeps to hand work over; it stays valid when the queue is gone.
    class inlet {
    public:
        // On the owner's thread the job runs at once, as a direct call would; from another
        // thread it waits behind what was handed over before it.
        void hand_over(job work) const;
        // The job waits behind what was handed over before it, from any thread.
        void queue(job work) const;

    private:
        friend class turn_queue;
        struct state;
        std::shared_ptr<state> state_;
    };

    inlet entry() const { return inlet_; }
    void hand_over(job work) const { inlet_.hand_over(std::move(work)); }
    void queue(job work) const { inlet_.queue(std::move(work)); }
    // Jobs handed over and not yet run.
    std::size_t waiting() const;

private:
    void run_turn();

    inlet inlet_;
    qint64 budget_ns_;
};
