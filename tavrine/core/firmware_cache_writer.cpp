#include "core/firmware_cache_writer.h"

#include <utility>

using firmware_pack::pack_v3;

firmware_cache_writer::firmware_cache_writer() = default;

firmware_cache_writer::~firmware_cache_writer()
{
    stop();
}

void firmware_cache_writer::add(const pack_v3& cache, const QString& version, const QByteArray& payload,
                                const firmware_pack::name_cipher& name_encryptor,
                                const firmware_pack::payload_cipher& payload_encryptor, quint64 session,
                                const outcome& done)
{
    if (stopping_.load())
        return;
    // The first addition of a queue sets the queue's deadline.
    const bool first = in_hand_ == 0;
    ++in_hand_;
    if (!pool_) {
        pool_ = std::make_unique<QThreadPool>();
        pool_->setMaxThreadCount(1);
    }
    // The copy shares the tables' blocks, which an addition only reads; it takes the file's lock
    // and starts from what the file holds then, whatever was added since `cache` was opened.
    pack_v3 copy = cache;
    pool_->start([this, copy, version, payload, name_encryptor, payload_encryptor, session, done, first]() mutable {
        if (stopping_.load()) {
            ++not_made_;
            return;
        }
        if (first)
            lock_deadline_ = QDeadlineTimer(firmware_pack::pack::lock_wait_ms());
        copy.set_lock_wait(lock_deadline_, &stopping_);
        copy.add_firmware(version, payload, name_encryptor, payload_encryptor, session);
        const pack_v3::add_outcome result = copy.last_add();
        if (result == pack_v3::add_outcome::given_up) {
            ++not_made_;
            return;
        }
        // The file was free: the additions after this one wait anew. Behind a lock still held
        // they try once, and give up at once.
        if (result != pack_v3::add_outcome::lock_busy)
            lock_deadline_ = QDeadlineTimer(firmware_pack::pack::lock_wait_ms());
        const QString failure = copy.add_failure();
        // stop() waits for this before the writer goes, so it is still there to receive; an
        // outcome it has not handled by then is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, result, failure, done] { ended(result, failure, done); }, Qt::QueuedConnection);
    });
}

void firmware_cache_writer::when_idle(const std::function<void()>& then)
{
    if (in_hand_ == 0)
        then();
    else
        idle_waiters_.append(then);
}

int firmware_cache_writer::stop()
{
    stopping_.store(true);
    // Destroying the pool runs what it still holds (each dropped at once) and ends its thread.
    pool_.reset();
    return not_made_.load();
}

void firmware_cache_writer::ended(pack_v3::add_outcome result, const QString& failure, const outcome& done)
{
    --in_hand_;
    done(result, failure);
    if (in_hand_ > 0)
        return;
    // The thread is ended before anyone hears that the writer is idle: a program that then ends
    // must not leave it behind, still holding what the ciphers keep for each thread.
    pool_.reset();
    const QList<std::function<void()>> waiters = std::exchange(idle_waiters_, {});
    for (const std::function<void()>& then : waiters)
        then();
}
