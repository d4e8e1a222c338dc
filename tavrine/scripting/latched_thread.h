// A worker thread that sleeps until woken and then lets its subclass work off its queue; the
// base of the command processor and the event handler. wake() may be called from any thread;
// process() runs on the worker thread only.
#pragma once

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

namespace background {

// The running flag of a worker, read and written under its own mutex.
class state {
public:
    virtual ~state();

    void set_running(bool running);
    bool is_running() const;
    bool is_stopped() const { return !is_running(); }

private:
    mutable QMutex mutex_;
    bool running_ = false;
};

class latched_thread : public QThread {
    Q_OBJECT

public:
    latched_thread();
    // Stops the loop and waits for run() to return; a process() call under way finishes first.
    // A subclass must call stop() in its own destructor: once it is destroyed, its process()
    // can no longer be called.
    ~latched_thread() override;

    // Ends the wait of a sleeping worker; a wake that comes while process() runs is kept, so
    // the worker calls process() again before it sleeps.
    void wake();

protected:
    // Clears the running flag, wakes the worker and waits until run() has returned.
    void stop();
    void run() override;
    // Works off queued work; true: call again at once, false: nothing left, sleep until woken.
    virtual bool process() = 0;

    state state_;

private:
    QMutex latch_mutex_;
    QWaitCondition latch_;
    // Set by wake, cleared before each process() call; guarded by the latch mutex. It keeps a
    // wake that arrives between a process() that found nothing and the wait from being lost.
    bool woken_ = false;
};

}  // namespace background
