// The per-device back-end: its kind, its operation queue with the thread that runs it, the five
// signals through which every outcome reaches the core, and the temporary firmware file.
// Operations and tmp_file calls: the creating (GUI) thread. execute and the hooks: the queue
// thread, which the starter's thread starts. Signals are emitted from the queue thread or a
// library's callback thread. wait_idle: any thread but the queue thread. notify_when_idle: any
// thread; the notice runs on the starter's thread or in the caller.
#pragma once

#include "model/records/device.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace sdk {

enum type : int { none = 0, legacy_type = 1, cindral_type = 2, ulvar_type = 3 };

// Results of an identification and options of a configuration reset.
using parameters = QMap<QString, QVariant>;

QString type_name(int kind);
int type_from_name(const QString& text, int fallback);
int type_for_device(const device& d);
// The percentage a back-end's sending report stands for: the ulvar kind reports bytes of the
// total, the others a percentage already.
uint sending_percent(type kind, uint current, uint total);

class prototype : public QThread {
    Q_OBJECT
public:
    enum class flash_progress_type : int {
        misinterpreted = 0,
        failure = 1,
        sending = 2,
        sending_complete = 3,
        upgrading = 4,
        upgrading_complete = 5,
        done = 6,
    };
    Q_ENUM(flash_progress_type)

    // What a queued operation does. The numbers are those the kinds have always used; a kind
    // may queue numbers of its own beside them.
    enum class operation_code : int {
        await = 1,
        change_ip = 2,
        change_port = 3,
        change_subnet = 4,
        change_transfer_policy = 5,
        destroy_client = 6,
        set_dhcp = 7,
        emit_done = 8,
        identify = 9,
        fix = 10,
        import_configuration = 11,
        create_client = 12,
        login = 13,
        logout = 14,
        reboot = 15,
        reset_configuration = 16,
        set_language = 17,
        flash = 18,
        flash_file = 19,
    };

    // Where a caller that waits for an operation learns its result.
    struct completion {
        QMutex lock;
        QWaitCondition settled;
        bool finished = false;
        bool result = false;
    };

    struct operation {
        int code = 0;
        QList<QVariant> args;
        // Set for an operation a caller waits for (run_on_queue).
        std::shared_ptr<completion> waiter;

        operation() = default;
        operation(int c, QList<QVariant> a = {}) : code(c), args(std::move(a)) { }
        operation(operation_code c, QList<QVariant> a = {}) : code(static_cast<int>(c)), args(std::move(a)) { }
        operation_code named() const { return static_cast<operation_code>(code); }
    };

    // The error of a failed signal whose work never began because the process had no open file
    // left for the queue thread and the device's connection (EMFILE's number): the work may be
    // tried again once other devices have given theirs back.
    static constexpr int no_open_files_error = 24;

    // Throws creating_exception for kind 0.
    explicit prototype(sdk::type kind);
    // Stops the queue: what is queued is dropped, the running operation is asked to stop, and
    // the thread is waited for.
    ~prototype() override;

    sdk::type kind() const { return type_; }
    QString ident() const;
    device stored_device() const;

    void enqueue(const operation& op, bool with_client, bool with_login, bool emit_done);
    // Queues op alone, without wrappers, and blocks until the queue thread has run it: its
    // result, or false when it was dropped (an earlier failure, destruction). Called on the
    // queue thread itself, runs op at once.
    bool run_on_queue(const operation& op);

    // Blocks until nothing is queued and the queue thread has ended, or ms have passed (false).
    // The thread is started after enqueue returns, so a finished QThread alone says nothing.
    bool wait_idle(int ms);
    // Runs notice once nothing is queued and the queue thread has ended, so that what the thread
    // and the device's connection held is given back: in this call when that holds already,
    // otherwise on the starter's thread, or at the latest when the back-end is destroyed. It
    // never blocks; notice must be safe on any thread and must not touch the back-end.
    void notify_when_idle(std::function<void()> notice);

    // Writes data into a fresh temporary file, which then has no name and stays open until it is
    // dropped; false when it cannot be opened. Throws tmp_file_exception 1 or 2 when verify finds
    // the file differs.
    bool write_tmp_file(const QByteArray& data, bool verify);
    // Throws tmp_file_exception 3 when there is no file.
    QString tmp_file_path() const;

    // Why the last failure reported through flash_progress happened, in words for the user;
    // empty when the kind does not know. Any thread.
    QString failure_cause() const;

    // The run is being stopped: an upload that still waits for the device to let the kind in,
    // and has sent it nothing, is given up, and nothing more is reported for it (true). An
    // upload under way is let end, as is that of a kind that cannot tell (false). The creating
    // (GUI) thread.
    virtual bool give_up_unsent_upload() { return false; }
    // The run is being stopped: a sequence of operations that still waits for the device to let
    // the kind in is given up, its waits end and nothing more is reported for it (true). One past
    // its login is let end (false). The creating (GUI) thread.
    bool give_up_login();

signals:
    void done(QString ident);
    void failed(QString ident, int error, QString description);
    void data_available(QString ident, sdk::parameters p);
    void flash_progress(QString ident, sdk::prototype::flash_progress_type stage, uint current, uint total);
    void status_update(QString ident, QString status);

public slots:
    virtual QStringList supported_operations() = 0;
    virtual sdk::type fallback_type(const QString& operation) = 0;
    virtual bool init(const QString& ident, const device& d);
    virtual bool update_device(const device& d) = 0;
    virtual void drop_tmp_file() = 0;
    virtual bool change_ip(const QHostAddress& address, const QHostAddress& mask) = 0;
    virtual bool change_port(const QString& kind, quint16 port) = 0;
    virtual bool change_subnet(const QHostAddress& mask) = 0;
    virtual bool set_dhcp(bool enable) = 0;
    virtual bool flash_file(const QString& path) = 0;
    virtual bool fix(bool full) = 0;
    virtual bool flash(const QByteArray& firmware) = 0;
    virtual bool import_configuration(const QString& path) = 0;
    virtual bool reboot() = 0;
    virtual bool identify() = 0;
    virtual bool reset_configuration(const sdk::parameters& options) = 0;
    virtual bool set_language(const QString& language) = 0;
    virtual bool await(const QHostAddress& address, float seconds) = 0;
    virtual bool uses_tmp_file() = 0;
    virtual bool execute_named(const QString& name, const QVariantList& args, bool queued, bool with_client,
                               bool with_login, bool emit_done);
    // True: go on with the queue.
    virtual bool execute(const sdk::prototype::operation& op) = 0;

protected:
    // The queue loop.
    void run() override;

    // Queue thread: the rest of the queue was dropped (after a failure, or on destruction);
    // release whatever the dropped operations would have released.
    virtual void abandon_sequence() { }
    // Whether an operation of this code only opens the way to the device (give_up_login).
    virtual bool is_login_step(operation_code) const { return false; }

    // Destructors of derived kinds call this first, so that no operation runs on a half
    // destroyed object.
    void stop_queue();
    bool stop_requested() const { return stopping_.load(); }
    // Raised once destruction has begun, or while a sequence given up is being dropped; for
    // clients whose waits must end with the back-end or the sequence.
    const std::atomic<bool>* stop_flag() const { return &halted_; }
    // Runs emit_signal unless the back-end is being destroyed or its sequence was given up: a
    // dying back-end, or a sequence no one waits for any more, reports nothing.
    template <typename F>
    void emit_unless_stopping(F emit_signal)
    {
        QMutexLocker guard(&emit_lock_);
        if (!halted_)
            emit_signal();
    }
    // Sleeps up to ms; false at once when the back-end is being destroyed.
    bool pause(int ms);
    // How long the destructor waits for the running operation to give up.
    void set_stop_wait(int ms) { stop_wait_ms_ = ms; }

    // Before a failure stage of flash_progress: its cause, for failure_cause.
    void set_failure_cause(const QString& cause);

    void set_stored_device(const device& d);
    void modify_stored_device(const std::function<void(device&)>& change);

    std::unique_ptr<QTemporaryFile> tmp_file;
    // Where the library reads tmp_file: its descriptor under /proc/self/fd once it has no name.
    QString tmp_path;

private:
    // Queue thread: the queue is dropped; everyone waiting for an operation in it gets false.
    void drop_queue();
    static void settle(const operation& op, bool result);
    // lock_ held: true when the loop is not running and the caller must start it.
    bool claim_loop_locked();
    // lock_ held: the loop has ended or will never run; wakes wait_idle.
    void release_loop_locked();
    // Hands the start of the queue thread to the starter's thread.
    void request_start();
    // Starter's thread: starts the queue thread; when no thread can be made, the queued work is
    // dropped and reported as failed instead.
    void start_loop();
    // Starter's thread (or the destructor): runs the idle notices unless a new run has begun.
    void tell_idle();

    const sdk::type type_;
    QString ident_;
    device device_;
    QList<operation> queue_;
    operation current_;

    QString failure_cause_;
    mutable QMutex lock_;  // ident_, device_, queue_, current_, loop_active_, failure_cause_, idle_notices_
    QWaitCondition wake_;
    QWaitCondition idle_;  // loop_active_ fell
    bool loop_active_ = false;
    std::vector<std::function<void()>> idle_notices_;
    std::atomic<bool> stopping_{false};
    // stopping_, or the running sequence was given up (give_up_login) and is not dropped yet.
    // Raised under emit_lock_ and lock_, lowered under lock_.
    std::atomic<bool> halted_{false};
    // Held while a signal is emitted and while stopping_ is raised, so no emission overlaps it.
    QRecursiveMutex emit_lock_;
    int stop_wait_ms_ = 90000;
};

}  // namespace sdk

// Addresses travel in the arguments of queued operations.
Q_DECLARE_METATYPE(QHostAddress)
Q_DECLARE_METATYPE(sdk::type)
Q_DECLARE_METATYPE(sdk::prototype::flash_progress_type)
