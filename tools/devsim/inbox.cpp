/*
 * Queues functions under a mutex and wakes the owning thread through an eventfd, whose notifier
 * lets the event loop call run_posted() to drain the queue.
 */
#include "inbox.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace devsim {

inbox::inbox(QObject* parent) : QObject(parent), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (wake_ < 0)
        qFatal("devsim: no eventfd for a thread's tasks");
    notifier_ = new QSocketNotifier(wake_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { run_posted(); });
}

inbox::~inbox()
{
    // The notifier must go before the descriptor it watches is closed.
    delete notifier_;
    ::close(wake_);
}

void inbox::post(std::function<void()> task)
{
    bool was_empty = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        was_empty = tasks_.empty();
        tasks_.push_back(std::move(task));
    }
    // A non-empty queue already has a run on its way, which takes everything up to the end.
    if (was_empty) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

void inbox::run_posted()
{
    std::uint64_t count = 0;
    // Reading resets the counter. Done after the drain, it could swallow the wake-up of a task
    // posted in between.
    [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs with the mutex released, so a task may call post() itself without a deadlock.
        task();
    }
}

}  // namespace devsim
