/*
 * Drives one firmware upgrade as a short list of steps. flash_file queues a login and an upgrade;
 * login registers the callback and enters the back-end in a process-wide registry, and leave_login
 * or next_step moves the list on. Library messages come in through on_library_message, which finds
 * the back-end by its key and passes them to on_device_message, and from there to the base class's
 * handle_upgrade_stage. A repeating timer fails an upgrade about which the library has gone quiet.
 * The registry is shared by all cindral back-ends under one lock, while the steps have a lock of
 * their own for each back-end.
 */
#include "device/sdk/cindral.h"

#include "device/netip/messages.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMutexLocker>

#include <functional>

namespace sdk {

namespace {

constexpr int upgrade_wait_ms = 15000;
// The longest the upgrade waits after the callback is registered; a logged-in message ends the
// wait sooner.
constexpr int login_pause_ms = 100;
// The longest gap between two silence checks; a shorter silence limit shortens it.
constexpr int cindral_silence_check_ms = 1000;
constexpr int message_device_state = 12500;
constexpr int message_upgrade_progress = 13006;
constexpr int state_logged_in = 6;

// The library's settings: every member, in the order the library reads them.
const char settings_json[] =
    "{\"LogLevel\":0,\"TempPath\":\"\",\"ConfigPath\":\"\",\"PlatUUID\":\"\",\"PlatAppKey\":\"\","
    "\"PlatAppSecret\":\"\",\"PlatMovedCard\":0,\"ServerIP\":\"\",\"ServerPort\":34567}";

// Counts from the first call, so a value means something only as a difference from another. Being
// monotonic, it is not moved by changes to the system clock.
qint64 monotonic_ms()
{
    static const QElapsedTimer since = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return since.elapsed();
}

using cindral_handler = std::function<int(int message, int param1, int param2, int param3)>;

// What a message needs to reach its back-end. The key tells whose entry it is, because a later
// back-end for the same ident replaces the entry.
struct cindral_entry {
    cindral_handler handler;
    quint64 registration_key = 0;
    qint64 upgrade_handle = 0;
    std::shared_ptr<callback_presence> presence;
};

// Process-wide state of the kind. Library threads may deliver messages while the process ends,
// so it is never destroyed.
struct cindral_state {
    // Guards every other member, including the function table, which use_library may replace.
    QMutex lock;
    cindral_api api = cindral_api::resolve();
    bool library_started = false;
    // One entry for each ident: the back-end that logged in last.
    QMap<QString, cindral_entry> handlers_by_ident;
    // Leads from the number the library hands back to the ident; an older back-end's key may still
    // be here after its entry has been replaced.
    QMap<quint32, QString> ident_by_key;
    quint32 next_key = 1;
};

cindral_state& cindral_registry()
{
    static cindral_state* s = new cindral_state;
    return *s;
}

quint32 new_registration_key()
{
    QMutexLocker guard(&cindral_registry().lock);
    const quint32 key = cindral_registry().next_key++;
    // After 4294967295 the counter wraps to 0, which is skipped because 0 is the key of an entry
    // that was never filled in.
    if (cindral_registry().next_key == 0)
        cindral_registry().next_key = 1;
    return key;
}

// Hands out a copy, so the caller can call the library after the lock is released.
cindral_api cindral_library()
{
    QMutexLocker guard(&cindral_registry().lock);
    return cindral_registry().api;
}

// Why the library gave up, for the codes it has of its own; the device's refusals have theirs.
QString cindral_failure_text(uint code)
{
    // The code arrives as a positive number and is negated to compare with the library's
    // constants: 5 is looked up as -5. Widening first matters, since negating an unsigned value
    // would wrap instead.
    switch (-static_cast<qint64>(code)) {
    case CINDRAL_ERROR_CONNECT:
        return cindral::tr("the device could not be reached");
    case CINDRAL_ERROR_NO_REPLY:
        return cindral::tr("the device did not answer in time");
    case CINDRAL_ERROR_CONNECTION_LOST:
        return cindral::tr("the connection to the device was lost");
    case CINDRAL_ERROR_FILE:
        return cindral::tr("the firmware file could not be read");
    default:
        // Only codes that fit 16 bits are looked up as device codes; a larger one would be cut to
        // a different code, so it gets no text.
        return code <= 0xFFFF ? netip::ret_code_text(static_cast<std::uint16_t>(code)) : QString();
    }
}

}  // namespace

cindral::cindral()
    : file_upgrader(cindral_type), registration_key_(new_registration_key()),
      presence_(std::make_shared<callback_presence>())
{
    login_timer_.setSingleShot(true);
    login_timer_.setInterval(login_pause_ms);
    connect(&login_timer_, &QTimer::timeout, this, [this] { leave_login(); });
    silence_timer_.setInterval(cindral_silence_check_ms);
    connect(&silence_timer_, &QTimer::timeout, this, [this] { check_silence(); });
}

cindral::~cindral()
{
    // The queue stops first, then the registration goes, and the presence ends last, outside the
    // registry lock: a handler still running may need that lock to finish.
    stop_queue();
    {
        QMutexLocker guard(&cindral_registry().lock);
        const QString id = ident();
        const auto found = cindral_registry().handlers_by_ident.constFind(id);
        // A newer back-end for the same ident may own the entry by now, and removing it would cut
        // that one off from its messages.
        if (found != cindral_registry().handlers_by_ident.constEnd() && found->registration_key == registration_key_)
            cindral_registry().handlers_by_ident.remove(id);
        cindral_registry().ident_by_key.remove(registration_key_);
    }
    // A message already past the registry finishes first; later ones find the back-end gone.
    presence_->end();
}

void cindral::use_library(const cindral_api& api)
{
    QMutexLocker guard(&cindral_registry().lock);
    cindral_registry().api = api;
    // Makes the next init call the new table's init function, even if the former library was
    // already running.
    cindral_registry().library_started = false;
}

void cindral::set_silence_limit(int ms)
{
    silence_limit_ms_ = ms;
    // The check runs at least as often as the limit: 200 ms gives an interval of 200, 60000 gives
    // 1000, and zero or less gives 1.
    silence_timer_.setInterval(qBound(1, ms, cindral_silence_check_ms));
}

bool cindral::init(const QString& ident, const device& d)
{
    prototype::init(ident, d);
    return init_library();
}

bool cindral::init_library()
{
    // Held through the start, so two back-ends cannot both find the library stopped and start it
    // twice. A failed start leaves the flag unset, and the next init tries again.
    QMutexLocker guard(&cindral_registry().lock);
    if (cindral_registry().library_started)
        return true;
    if (!cindral_registry().api.init || cindral_registry().api.init(settings_json) < 0)
        return false;
    cindral_registry().library_started = true;
    return true;
}

// True says only that the steps were set going; a failed login or upgrade is told through signals.
bool cindral::flash_file(const QString& path)
{
    firmware_path = firmware_file(path);
    int first = -1;
    {
        QMutexLocker guard(&steps_lock_);
        steps << login_step << upgrade_step;
        first = steps.first();
    }
    run_step(first);
    return true;
}

int cindral::first_step() const
{
    QMutexLocker guard(&steps_lock_);
    return steps.isEmpty() ? -1 : steps.first();
}

void cindral::run_step(int which)
{
    if (which == login_step)
        login();
    else if (which == upgrade_step)
        upgrade();
}

// Takes the next step under the lock but runs it after release, because a step can lead back to
// functions that take the same lock.
void cindral::next_step()
{
    int next = -1;
    {
        QMutexLocker guard(&steps_lock_);
        if (steps.isEmpty())
            return;
        steps.removeFirst();
        next = steps.isEmpty() ? -1 : steps.first();
    }
    run_step(next);
}

void cindral::leave_login()
{
    int next = -1;
    {
        QMutexLocker guard(&steps_lock_);
        // Test and removal share one lock, so of the timer and the logged-in message only one
        // removes the login. Otherwise the second would remove the upgrade step.
        if (steps.isEmpty() || steps.first() != login_step)
            return;
        steps.removeFirst();
        next = steps.isEmpty() ? -1 : steps.first();
    }
    run_step(next);
}

void cindral::login()
{
    const cindral_api api = cindral_library();
    // The library gets the key as a pointer-sized number, not an address, so a late message never
    // leads to a destroyed object.
    const std::int32_t registration = api.register_callback
        ? api.register_callback(&cindral::on_library_message, reinterpret_cast<void*>(quintptr{registration_key_}))
        : -1;
    if (registration < 0) {
        emit_unless_stopping([this] { emit failed(ident(), 1, QStringLiteral("Ошибка входа")); });
        return;
    }
    const device d = stored_device();
    // The temporary byte arrays live until the call returns, no longer.
    if (api.set_local_login)
        api.set_local_login(d.host.toUtf8().constData(), d.user.toUtf8().constData(), d.password.toUtf8().constData());
    registration_handle = registration;
    {
        cindral_entry e;
        // Called only between a successful presence enter and its leave, while the back-end lives.
        e.handler = [this](int message, int param1, int param2, int param3) {
            return on_device_message(message, param1, param2, param3);
        };
        e.registration_key = registration_key_;
        e.presence = presence_;
        // Both maps change under one lock, so a message finds the key and the entry together or
        // finds no key and is answered with 0.
        QMutexLocker guard(&cindral_registry().lock);
        cindral_registry().handlers_by_ident.insert(ident(), e);
        cindral_registry().ident_by_key.insert(registration_key_, ident());
    }
    login_timer_.start();
}

void cindral::upgrade()
{
    const cindral_api api = cindral_library();
    const device d = stored_device();
    // Set before the library is called, so the silence is counted from this start and not from an
    // earlier upgrade or from zero.
    last_heard_ms_ = monotonic_ms();
    const std::int32_t handle = api.upgrade_by_file
        ? api.upgrade_by_file(registration_handle, d.host.toLocal8Bit().constData(),
                              firmware_path.toLocal8Bit().constData(), upgrade_wait_ms, 0)
        : 0;
    if (handle <= 0) {
        emit_unless_stopping([this] { emit failed(ident(), 2, QStringLiteral("Ошибка запуска обновления")); });
        return;
    }
    {
        QMutexLocker guard(&cindral_registry().lock);
        const auto found = cindral_registry().handlers_by_ident.find(ident());
        // Looked up anew, since the entry may have been replaced while the library call ran
        // without the lock.
        if (found != cindral_registry().handlers_by_ident.end() && found->registration_key == registration_key_)
            found->upgrade_handle = handle;
    }
    // The silence check lives on the back-end's own (GUI) thread; the upgrade may have been
    // started from a library thread.
    QMetaObject::invokeMethod(
        this, [this] { silence_timer_.start(); }, Qt::QueuedConnection);
}

std::int32_t cindral::on_library_message(std::int32_t, std::int32_t message, std::int32_t param1, std::int32_t param2,
                                         std::int32_t param3, std::int32_t, std::int32_t, std::int32_t, const char*,
                                         void* user)
{
    const quint32 key = static_cast<quint32>(reinterpret_cast<quintptr>(user));
    cindral_handler handler;
    std::shared_ptr<callback_presence> held;
    {
        // Handler and presence are copied under the lock and used after it. A logged-in message
        // may run the upgrade step on this very thread, and that step takes the registry lock
        // again, which would deadlock if it were still held.
        QMutexLocker guard(&cindral_registry().lock);
        const auto ident = cindral_registry().ident_by_key.constFind(key);
        if (ident == cindral_registry().ident_by_key.constEnd())
            return 0;
        const auto found = cindral_registry().handlers_by_ident.constFind(*ident);
        // The line's entry may be a newer back-end's by now: the key must be the entry's own.
        if (found == cindral_registry().handlers_by_ident.constEnd() || found->registration_key != key ||
            !found->presence)
            return 0;
        handler = found->handler;
        held = found->presence;
    }
    if (!held->enter())
        return 0;
    const int result = handler(message, param1, param2, param3);
    held->leave();
    return result;
}

int cindral::on_device_message(int message, int param1, int param2, int param3)
{
    if (message == message_device_state) {
        if (param1 == state_logged_in)
            leave_login();
        return 0;
    }
    // Progress counts only while the upgrade is the current step. Once it has ended, first_step
    // gives something else and late messages neither report a stage nor refresh the silence clock.
    if (message != message_upgrade_progress || first_step() != upgrade_step)
        return 0;
    last_heard_ms_ = monotonic_ms();
    handle_upgrade_stage(param1, param2, param3);
    return 0;
}

void cindral::report(flash_progress_type stage, uint current, uint total)
{
    emit_unless_stopping([&] { emit flash_progress(ident(), stage, current, total); });
}

void cindral::upgrade_failed(uint code)
{
    fail_upgrade(code, cindral_failure_text(code));
}

// The cause is stored before the failure stage goes out, and the step is dropped last, after which
// further progress messages are ignored.
void cindral::fail_upgrade(uint code, const QString& cause)
{
    set_failure_cause(cause);
    report(flash_progress_type::failure, code, 0);
    next_step();
}

void cindral::check_silence()
{
    // The upgrade ended by itself, so the repeating timer is no longer needed.
    if (first_step() != upgrade_step) {
        silence_timer_.stop();
        return;
    }
    if (monotonic_ms() - last_heard_ms_ < silence_limit_ms_)
        return;
    // Stopped first, so one silence is reported once. The code is 0 because the library gave none;
    // a limit of 1500 reads as 1.5 s in the text.
    silence_timer_.stop();
    fail_upgrade(0, tr("the device library reported nothing for %1 s").arg(silence_limit_ms_ / 1000.0));
}

}  // namespace sdk
