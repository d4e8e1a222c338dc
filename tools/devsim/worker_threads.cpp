#include "worker_threads.h"

#include "inbox.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace devsim {

// A thread that runs an event loop and the tasks posted to its inbox. Its last step takes a
// standard lock, which quit_and_wait() takes after it: a ThreadSanitizer build then sees that
// nothing the thread did can come after what its owner does next.
class worker_threads::worker_thread : public QThread {
public:
    explicit worker_thread(int index) : tasks_(std::make_unique<inbox>())
    {
        setObjectName(QStringLiteral("devsim worker %1").arg(index));
        tasks_->moveToThread(this);
    }

    void post(std::function<void()> task) { tasks_->post(std::move(task)); }

    void quit_and_wait()
    {
        quit();
        wait();
        std::lock_guard<std::mutex> lock(ended_);
    }

protected:
    void run() override
    {
        exec();
        // Its notifier belongs to this thread and is taken down here.
        tasks_.reset();
        std::lock_guard<std::mutex> lock(ended_);
    }

private:
    std::unique_ptr<inbox> tasks_;
    std::mutex ended_;
};

worker_threads::worker_threads(int count)
{
    for (int i = 0; i < std::max(1, count); ++i) {
        threads_.push_back(std::make_unique<worker_thread>(i));
        threads_.back()->start();
    }
}

worker_threads::~worker_threads()
{
    for (const auto& t : threads_)
        t->quit();
    for (const auto& t : threads_)
        t->quit_and_wait();
}

int worker_threads::count_for(int devices)
{
    return std::max(1, std::min(devices, std::max(2, QThread::idealThreadCount())));
}

QThread* worker_threads::thread(int i) const
{
    return threads_.at(size_t(i)).get();
}

void worker_threads::call(int i, const std::function<void()>& task)
{
    worker_thread& w = *threads_.at(size_t(i));
    if (QThread::currentThread() == &w) {
        task();
        return;
    }
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    w.post([&] {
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
