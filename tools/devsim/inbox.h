// Functions that other threads hand to one thread, which runs them in the order given from its
// event loop. post() may be called from any thread and never waits; the rest belongs to the
// thread the object lives on (create it there, or move it there before that thread starts).
// The hand-over uses a standard mutex and an eventfd, not Qt's posted events, so that a
// ThreadSanitizer build of devsim sees every hand-over between threads: Qt's own queue is
// guarded by locks it cannot see.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

namespace devsim {

class inbox : public QObject {
public:
    explicit inbox(QObject* parent = nullptr);
    ~inbox() override;
    inbox(const inbox&) = delete;
    inbox& operator=(const inbox&) = delete;

    void post(std::function<void()> task);

private:
    void run_posted();

    int wake_;  // eventfd, readable while tasks wait
    QSocketNotifier* notifier_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace devsim
