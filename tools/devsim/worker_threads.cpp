#include "worker_threads.h"

#include <algorithm>
#include <condition_variable>

namespace devsim {

void inbox::post(std::function<void()> task)
{
    bool was_empty = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        was_empty = tasks_.empty();
        tasks_.push_back(std::move(task));
    }
    // A non-empty queue already has a run on its way, which takes everything up to the end.
    if (was_empty)
        QMetaObject::invokeMethod(this, "run_posted", Qt::QueuedConnection);
}

void inbox::run_posted()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

// A thread that runs an event loop and whose last step takes a standard lock, which
// quit_and_wait() takes after it: a ThreadSanitizer build then sees that nothing the thread did
// can come after what its owner does next.
class worker_threads::worker_thread : public QThread {
public:
    void run() override
    {
        exec();
        std::lock_guard<std::mutex> lock(ended_);
    }

    void quit_and_wait()
    {
        quit();
        wait();
        std::lock_guard<std::mutex> lock(ended_);
    }

private:
    std::mutex ended_;
};

worker_threads::worker_threads(int count)
{
    for (int i = 0; i < std::max(1, count); ++i) {
        auto w = std::make_unique<worker>();
        w->thread = std::make_unique<worker_thread>();
        w->thread->setObjectName(QStringLiteral("devsim worker %1").arg(i));
        w->tasks = std::make_unique<inbox>();
        w->tasks->moveToThread(w->thread.get());
        w->thread->start();
        workers_.push_back(std::move(w));
    }
}

worker_threads::~worker_threads()
{
    for (const auto& w : workers_)
        w->thread->quit();
    for (const auto& w : workers_)
        w->thread->quit_and_wait();
}

QThread* worker_threads::thread(int i) const
{
    return workers_.at(size_t(i))->thread.get();
}

int worker_threads::count_for(int devices)
{
    return std::max(1, std::min(devices, std::max(2, QThread::idealThreadCount())));
}

void worker_threads::call(int i, const std::function<void()>& task)
{
    worker& w = *workers_.at(size_t(i));
    if (QThread::currentThread() == w.thread.get()) {
        task();
        return;
    }
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    w.tasks->post([&] {
        task();
        // Told under the lock, so that the waiting side cannot end (and free these) before it.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ran.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    ran.wait(lock, [&] { return done; });
}

}  // namespace devsim
