#include "core/firmware_cache_writer.h"

#include <utility>

firmware_cache_writer::firmware_cache_writer() = default;

// Destroying the pool waits for the addition in hand and ends its thread.
firmware_cache_writer::~firmware_cache_writer() = default;

void firmware_cache_writer::add(const firmware_pack::pack_v3& cache, const QString& version, const QByteArray& payload,
                                const firmware_pack::name_cipher& name_encryptor,
                                const firmware_pack::payload_cipher& payload_encryptor, quint64 session,
                                const outcome& done)
{
    ++in_hand_;
    if (!pool_) {
        pool_ = std::make_unique<QThreadPool>();
        pool_->setMaxThreadCount(1);
    }
    // The copy shares the tables' blocks, which an addition only reads; it takes the file's lock
    // and starts from what the file holds then, whatever was added since `cache` was opened.
    firmware_pack::pack_v3 copy = cache;
    pool_->start([this, copy, version, payload, name_encryptor, payload_encryptor, session, done]() mutable {
        const bool ok = copy.add_firmware(version, payload, name_encryptor, payload_encryptor, session);
        const QString failure = copy.add_failure();
        // The destructor waits for this before the writer goes, so it is still there to
        // receive; an outcome it has not handled by then is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, ok, failure, done] { ended(ok, failure, done); }, Qt::QueuedConnection);
    });
}

void firmware_cache_writer::when_idle(const std::function<void()>& then)
{
    if (in_hand_ == 0)
        then();
    else
        idle_waiters_.append(then);
}

void firmware_cache_writer::ended(bool ok, const QString& failure, const outcome& done)
{
    --in_hand_;
    done(ok, failure);
    if (in_hand_ > 0)
        return;
    // The thread is ended before anyone hears that the writer is idle: a program that then ends
    // must not leave it behind, still holding what the ciphers keep for each thread.
    pool_.reset();
    const QList<std::function<void()>> waiters = std::exchange(idle_waiters_, {});
    for (const std::function<void()>& then : waiters)
        then();
}
