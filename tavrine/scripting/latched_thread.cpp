/*
 * The worker loop clears the wake flag, calls process() and sleeps once no work is left. The
 * running and wake flags have separate mutexes, never held together here.
 */
#include "scripting/latched_thread.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace background {

state::~state() = default;

void state::set_running(bool running)
{
    QMutexLocker lock(&mutex_);
    running_ = running;
}

bool state::is_running() const
{
    QMutexLocker lock(&mutex_);
    return running_;
}

latched_thread::latched_thread()
{
    // Set before the thread starts, so a stop() that precedes run() is not overwritten.
    state_.set_running(true);
}

latched_thread::~latched_thread()
{
    stop();
}

void latched_thread::stop()
{
    // Must precede wake(): a worker woken first could still read true and sleep again for good.
    state_.set_running(false);
    wake();
    wait(QDeadlineTimer(QDeadlineTimer::Forever));
}

void latched_thread::wake()
{
    QMutexLocker lock(&latch_mutex_);
    woken_ = true;
    latch_.wakeAll();
}

void latched_thread::run()
{
    while (state_.is_running()) {
        {
            QMutexLocker lock(&latch_mutex_);
            woken_ = false;
        }
        if (process()) {
            // Skips the sleep but rechecks the running flag, so stop() also ends a busy worker.
            continue;
        }
        QMutexLocker lock(&latch_mutex_);
        // Repeats the wait after a spurious wakeup.
        while (!woken_) {
            latch_.wait(&latch_mutex_, QDeadlineTimer(QDeadlineTimer::Forever, Qt::CoarseTimer));
        }
    }
}

}  // namespace background
