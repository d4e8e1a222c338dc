#include "device/sdk/prototype.h"

#include "device/sdk/exceptions.h"
#include "device/sdk/queue_starter.h"
#include "model/program/process_resources.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMutexLocker>

#include <unistd.h>

namespace sdk {

namespace {

void register_meta_types()
{
    static const bool registered = [] {
        qRegisterMetaType<sdk::type>("sdk::type");
        qRegisterMetaType<sdk::parameters>("sdk::parameters");
        qRegisterMetaType<sdk::parameters>("parameters");
        qRegisterMetaType<sdk::prototype::flash_progress_type>("sdk::prototype::flash_progress_type");
        return true;
    }();
    (void)registered;
}

}  // namespace

QString type_name(int kind)
{
    switch (kind) {
    case legacy_type:
        return QStringLiteral("legacy");
    case cindral_type:
        return QStringLiteral("cindral");
    case ulvar_type:
        return QStringLiteral("ulvar");
    default:
        return QStringLiteral("-unknown-");
    }
}

int type_from_name(const QString& text, int fallback)
{
    for (int kind : {legacy_type, cindral_type, ulvar_type})
        if (text == type_name(kind))
            return kind;
    return fallback;
}

int type_for_device(const device&)
{
    return legacy_type;
}

uint sending_percent(type kind, uint current, uint total)
{
    if (kind != ulvar_type)
        return current;
    if (total == 0)
        return 0;
    return static_cast<quint8>(static_cast<int>(static_cast<float>(current) * (100.0f / static_cast<float>(total))));
}

prototype::prototype(sdk::type kind) : QThread(nullptr), type_(kind)
{
    if (kind == none)
        throw creating_exception(0, tr("Unknown SDK type: %1").arg(type_name(none)));
    register_meta_types();
    // The thread still holds its event loop's descriptor while it reports its end: the notices
    // wait on the starter's thread until it has gone.
    connect(
        this, &QThread::finished, this,
        [this] {
            bool awaited = false;
            {
                QMutexLocker guard(&lock_);
                awaited = !idle_notices_.empty();
            }
            if (awaited)
                queue_starter::instance().request(this, [this] { tell_idle(); });
        },
        Qt::DirectConnection);
}

prototype::~prototype()
{
    stop_queue();
    // The thread has ended and the kind's connection is gone with the kind's own members.
    std::vector<std::function<void()>> notices;
    {
        QMutexLocker guard(&lock_);
        notices.swap(idle_notices_);
    }
    for (const auto& notice : notices)
        notice();
}

QString prototype::ident() const
{
    QMutexLocker guard(&lock_);
    return ident_;
}

device prototype::stored_device() const
{
    QMutexLocker guard(&lock_);
    return device_;
}

void prototype::set_stored_device(const device& d)
{
    QMutexLocker guard(&lock_);
    device_ = d;
}

void prototype::modify_stored_device(const std::function<void(device&)>& change)
{
    QMutexLocker guard(&lock_);
    change(device_);
}

bool prototype::init(const QString& ident, const device& d)
{
    QMutexLocker guard(&lock_);
    ident_ = ident;
    device_ = d;
    return true;
}

bool prototype::execute_named(const QString&, const QVariantList&, bool, bool, bool, bool)
{
    return false;
}

bool prototype::claim_loop_locked()
{
    if (loop_active_)
        return false;
    loop_active_ = true;
    return true;
}

void prototype::release_loop_locked()
{
    loop_active_ = false;
    idle_.wakeAll();
}

void prototype::request_start()
{
    // The start waits for the previous run's thread, counts the open descriptors and makes a
    // thread: on the starter's thread, so that a thousand queued devices do not hold the caller.
    queue_starter::instance().request(this, [this] { start_loop(); });
}

bool prototype::wait_idle(int ms)
{
    QDeadlineTimer deadline(ms);
    {
        QMutexLocker guard(&lock_);
        while (loop_active_)
            if (!idle_.wait(&lock_, deadline))
                return false;
    }
    return wait(deadline);
}

void prototype::notify_when_idle(std::function<void()> notice)
{
    {
        QMutexLocker guard(&lock_);
        if (loop_active_) {
            // The run's end tells.
            idle_notices_.push_back(std::move(notice));
            return;
        }
        if (!wait(QDeadlineTimer(0))) {
            // The thread has left run() but still holds its descriptor, and may have reported
            // its end before this notice was there to hear it: the starter waits for it.
            idle_notices_.push_back(std::move(notice));
            guard.unlock();
            queue_starter::instance().request(this, [this] { tell_idle(); });
            return;
        }
    }
    notice();
}

void prototype::tell_idle()
{
    // Without an active loop the thread is leaving run() or has never started: waiting is short.
    {
        QMutexLocker guard(&lock_);
        if (loop_active_)
            return;
    }
    if (!wait(stop_wait_ms_))
        return;
    std::vector<std::function<void()>> notices;
    {
        QMutexLocker guard(&lock_);
        // A run begun meanwhile tells them when it ends.
        if (loop_active_)
            return;
        notices.swap(idle_notices_);
    }
    for (const auto& notice : notices)
        notice();
}

void prototype::start_loop()
{
    // A loop that has just given up the queue may still be leaving run(); it holds nothing
    // any more, so waiting for it is short.
    wait(stop_wait_ms_);
    // A new thread opens a descriptor for its event loop and ends the whole process when it
    // finds none: without room for it and the device's connection, the device fails alone.
    QString refusal;
    int error = 0;
    if (process_resources::free_descriptors() < process_resources::descriptors_per_line) {
        refusal = tr("No thread could be started for the device: the limit of open files is reached");
        error = no_open_files_error;
    } else {
        start(QThread::InheritPriority);
        // start() leaves the thread neither running nor finished only when none could be made.
        if (isRunning() || isFinished())
            return;
        refusal = tr("No thread could be started for the device: the system's limit of threads or memory is reached");
    }
    {
        QMutexLocker guard(&lock_);
        release_loop_locked();
    }
    drop_queue();
    tell_idle();
    // Later, from the event loop: the caller is in the middle of handing over the operation,
    // and its receivers must see the operation accepted before they see it fail.
    QMetaObject::invokeMethod(
        this,
        [this, error, refusal] {
            emit_unless_stopping([this, error, &refusal] { emit failed(ident(), error, refusal); });
        },
        Qt::QueuedConnection);
}

QString prototype::failure_cause() const
{
    QMutexLocker guard(&lock_);
    return failure_cause_;
}

void prototype::set_failure_cause(const QString& cause)
{
    QMutexLocker guard(&lock_);
    failure_cause_ = cause;
}

void prototype::enqueue(const operation& queued, bool with_client, bool with_login, bool emit_done)
{
    bool start = false;
    {
        QMutexLocker guard(&lock_);
        if (stopping_)
            return;
        if (with_client)
            queue_.append(operation(operation_code::create_client));
        if (with_login)
            queue_.append(operation(operation_code::login));
        queue_.append(queued);
        if (with_login)
            queue_.append(operation(operation_code::logout));
        if (with_client)
            queue_.append(operation(operation_code::destroy_client));
        if (emit_done)
            queue_.append(operation(operation_code::emit_done));
        start = claim_loop_locked();
    }
    if (start)
        request_start();
}

bool prototype::run_on_queue(const operation& op)
{
    if (QThread::currentThread() == this)
        return execute(op);
    operation queued = op;
    queued.waiter = std::make_shared<completion>();
    bool start = false;
    {
        QMutexLocker guard(&lock_);
        if (stopping_)
            return false;
        queue_.append(queued);
        start = claim_loop_locked();
    }
    if (start)
        request_start();
    completion& c = *queued.waiter;
    QMutexLocker guard(&c.lock);
    while (!c.finished)
        c.settled.wait(&c.lock);
    return c.result;
}

void prototype::settle(const operation& op, bool result)
{
    if (!op.waiter)
        return;
    QMutexLocker guard(&op.waiter->lock);
    op.waiter->finished = true;
    op.waiter->result = result;
    op.waiter->settled.wakeAll();
}

void prototype::drop_queue()
{
    QList<operation> dropped;
    {
        QMutexLocker guard(&lock_);
        dropped.swap(queue_);
    }
    for (const operation& op : dropped)
        settle(op, false);
}

void prototype::run()
{
    for (;;) {
        operation op;
        bool given_up = false;
        {
            QMutexLocker guard(&lock_);
            if (queue_.isEmpty() || stopping_) {
                current_ = operation{};
                halted_ = stopping_.load();
                release_loop_locked();
                break;
            }
            op = queue_.takeFirst();
            current_ = op;
            given_up = halted_;
        }
        // A sequence given up runs nothing more: what follows its login would reach the device.
        const bool result = !given_up && execute(op);
        if (!result || stopping_) {
            drop_queue();
            abandon_sequence();
            QMutexLocker emitting(&emit_lock_);
            QMutexLocker guard(&lock_);
            halted_ = stopping_.load();
        }
        // Only now: what the waiter queues next must not fall to this operation's failure.
        settle(op, result);
    }
}

bool prototype::give_up_login()
{
    // Under both locks: no emission overlaps the decision, and the queue thread takes no other
    // operation meanwhile.
    QMutexLocker emitting(&emit_lock_);
    QMutexLocker guard(&lock_);
    const operation& at = current_.code != 0 ? current_ : queue_.isEmpty() ? current_ : queue_.first();
    if (stopping_ || halted_ || at.code == 0 || !is_login_step(at.named()))
        return false;
    halted_ = true;
    wake_.wakeAll();
    return true;
}

void prototype::stop_queue()
{
    // Nothing is queued once stopping_ is raised; what was queued is dropped below and its
    // waiters are told.
    {
        QMutexLocker emitting(&emit_lock_);
        QMutexLocker guard(&lock_);
        stopping_ = true;
        halted_ = true;
        wake_.wakeAll();
    }
    drop_queue();
    // A start not yet made is forgotten; one under way is let finish, so the thread is known.
    queue_starter::instance().cancel(this);
    {
        QMutexLocker guard(&lock_);
        if (!isRunning())
            release_loop_locked();
    }
    if (!wait(stop_wait_ms_)) {
        // Every blocking step of an operation has its own bound and the stop request is checked
        // between steps, so this is not reached while devices and timeouts behave; destroying
        // the object under a running thread would crash, so wait for the step to end.
        wait();
    }
    // The thread's end may have asked the starter for its idle notices after the cancel above.
    queue_starter::instance().cancel(this);
}

bool prototype::pause(int ms)
{
    QMutexLocker guard(&lock_);
    if (stopping_)
        return false;
    wake_.wait(&lock_, QDeadlineTimer(ms));
    return !stopping_;
}

bool prototype::write_tmp_file(const QByteArray& data, bool verify)
{
    tmp_file.reset();
    tmp_path.clear();
    tmp_file = std::make_unique<QTemporaryFile>();
    if (!tmp_file->open())
        return false;
    const qint64 written = tmp_file->write(data);
    if (verify && written != data.size()) {
        tmp_file->close();
        throw tmp_file_exception(
            1, tr("Temporary file validation: size mismatch: expected %1, got %2").arg(data.size()).arg(written));
    }
    tmp_file->flush();
    if (verify) {
        tmp_file->seek(0);
        const QByteArray back = tmp_file->readAll();
        if (back != data) {
            tmp_file->close();
            throw tmp_file_exception(2, tr("Temporary file validation: data mismatch"));
        }
    }
    // The copy loses its name once written and is read through the descriptor kept open here: it
    // goes with the process however that ends (a second signal, a crash), where a named copy
    // stayed behind. Without the process's descriptor folder the copy keeps its name.
    const QString named = tmp_file->fileName();
    const QString unnamed = QStringLiteral("/proc/self/fd/%1").arg(tmp_file->handle());
    if (::access(QFile::encodeName(unnamed).constData(), R_OK) == 0 &&
        ::unlink(QFile::encodeName(named).constData()) == 0) {
        tmp_file->setAutoRemove(false);
        tmp_path = unnamed;
    } else {
        tmp_file->close();
        tmp_path = named;
    }
    return true;
}

QString prototype::tmp_file_path() const
{
    if (!tmp_file)
        throw tmp_file_exception(3, tr("Temporary file access: file not set"));
    return tmp_path;
}

}  // namespace sdk
