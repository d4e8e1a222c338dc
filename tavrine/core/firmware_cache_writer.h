// Adds downloaded firmware to the cache file on a thread of its own. An addition waits for the
// file's lock, which another process may hold, and pushes the file to the disk twice, which on a
// busy disk takes hundreds of milliseconds: the GUI thread that hands the firmware over must wait
// for neither. The additions in hand wait for the lock until one deadline, which the first of
// them sets and each one that gets the lock moves on: behind a lock that is never let go they
// give up together, not one wait after another. add, when_idle, stop and the destructor: GUI
// thread; each outcome comes back on it, in the order the additions were made.
#pragma once

#include "model/packs/pack_v3.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

class firmware_cache_writer : public QObject {
public:
    // How one addition ended (added, found there already, or why not, in the words of
    // pack_v3::add_failure).
    using outcome = std::function<void(firmware_pack::pack_v3::add_outcome result, const QString& failure)>;

    firmware_cache_writer();
    // As stop().
    ~firmware_cache_writer() override;
    firmware_cache_writer(const firmware_cache_writer&) = delete;
    firmware_cache_writer& operator=(const firmware_cache_writer&) = delete;

    // Adds the firmware to the cache file that `cache` was opened from, through a copy of it, so
    // that `cache` itself stays the caller's; then hands the outcome to done. The ciphers run on
    // the writer's thread and must hold no reference to what the caller may change meanwhile.
    void add(const firmware_pack::pack_v3& cache, const QString& version, const QByteArray& payload,
             const firmware_pack::name_cipher& name_encryptor, const firmware_pack::payload_cipher& payload_encryptor,
             quint64 session, const outcome& done);
    // Runs then once every addition made so far has handed over its outcome; at once when none is
    // in hand.
    void when_idle(const std::function<void()>& then);
    // The program ends: the additions not begun are dropped, one that waits for the lock gives
    // up, and one that writes is waited for, so that the file is never left half written.
    // Outcomes not yet delivered are dropped. The number of additions not made; none is made
    // after it.
    int stop();

private:
    void ended(firmware_pack::pack_v3::add_outcome result, const QString& failure, const outcome& done);

    // One thread, so that additions run one after another in the order made; there only while
    // additions are in hand.
    std::unique_ptr<QThreadPool> pool_;
    int in_hand_ = 0;
    QList<std::function<void()>> idle_waiters_;
    // Until when the additions in hand wait for the lock; the writer's thread alone uses it.
    QDeadlineTimer lock_deadline_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> not_made_{0};
};
