#include "device/sdk/ulvar.h"

#include "device/netip/messages.h"
#include "device/sdk/standard_output_capture.h"

#include <QMap>
#include <QSet>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace sdk {

namespace {

constexpr int login_wait_ms = 15000;
constexpr int upgrade_reserved_ms = 15000;
constexpr int ulvar_silence_check_ms = 1000;
// Beyond the SDK's own limits (15 s for a login, 300 s without activity for an upgrade), so that
// the SDK's own cause is reported whenever it reports one.
constexpr int default_silence_limit_ms = 320000;
// Messages for handles not yet registered, kept while a login or upgrade start is under way.
constexpr int early_messages_kept = 256;
// A device's own refusal "Ret" r arrives as -(70000 + r); the SDK's own codes lie from 90000 on.
constexpr uint device_ret_base = 70000;
constexpr uint device_ret_limit = 90000;

const char login_refused[] = "Ошибка входа";
const char upgrade_refused[] = "Ошибка запуска обновления";

bool is_device_message(int message)
{
    return message == ULVR_MSG_LOGIN || message == ULVR_MSG_DEV_STATE || message == ULVR_MSG_UPGRADE;
}

// Copies text into a fixed field of the login record, always leaving its last byte 0.
template <std::size_t N>
void put(char (&field)[N], const QByteArray& text)
{
    std::memcpy(field, text.constData(), std::min<std::size_t>(N - 1, static_cast<std::size_t>(text.size())));
}

using ulvar_handler = std::function<int(int sender, int message, int param1, int param2, int param3)>;

struct ulvar_entry {
    ulvar_handler handler;
    quint32 key = 0;
    int device_handle = 0;
    int upgrade_handle = 0;
    std::shared_ptr<callback_presence> presence;

    bool owns(int handle) const { return handle != 0 && (handle == device_handle || handle == upgrade_handle); }
};

struct early_message {
    int sender, message, param1, param2, param3;
};

// Ends a trial under way once requested: the trial waits for its descriptor to be readable.
struct trial_stop {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    trial_stop() = default;
    trial_stop(const trial_stop&) = delete;
    trial_stop& operator=(const trial_stop&) = delete;
    ~trial_stop()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void request() const
    {
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(fd, &one, sizeof one);
        (void)ignored;
    }
};

// Process-wide state of the kind. SDK threads may deliver messages while the process ends, so it
// is never destroyed.
struct ulvar_state {
    std::mutex lock;
    ulvar_api api;
    // Where api is loaded from when it is incomplete.
    QString library_folder;
    bool library_started = false;
    QString load_error;
    // The library is being loaded from library_folder on a thread of its own (its trial may take
    // its time limit, and the GUI thread must stay free, also for the stop signals): the back-ends
    // whose login waits for it, and what ends its trial once none waits any more. Results of a
    // load begun before the library was last chosen are dropped by their generation.
    bool loading = false;
    QSet<ulvar*> waiting;
    std::shared_ptr<trial_stop> stop;
    quint64 generation = 0;
    QMap<QString, ulvar_entry> handlers_by_ident;
    QMap<int, QString> ident_by_handle;
    quint32 next_key = 1;
    // Logins and upgrade starts under way: the SDK may report on a handle before the call that
    // makes it has returned it.
    int registering = 0;
    QList<early_message> early;
    // What the SDK printed while it started, for the session log.
    QStringList notes;
};

ulvar_state& ulvar_registry()
{
    static ulvar_state* s = new ulvar_state;
    return *s;
}

// Where the results of a load are handed to the back-ends' thread: made there, by the first
// back-end, and never destroyed (a load may end while the process ends).
QObject* library_notice()
{
    static QObject* notice = new QObject;
    return notice;
}

quint32 new_key()
{
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    const quint32 key = ulvar_registry().next_key++;
    if (ulvar_registry().next_key == 0)
        ulvar_registry().next_key = 1;
    return key;
}

ulvar_api ulvar_library()
{
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    return ulvar_registry().api;
}

void begin_registration()
{
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    ++ulvar_registry().registering;
}

// ulvar_registry().lock held: the messages kept for handle, taken out of the early list; the list is
// emptied once no registration is under way.
QList<early_message> end_registration_locked(int handle)
{
    ulvar_state& r = ulvar_registry();
    QList<early_message> mine;
    for (auto it = r.early.begin(); it != r.early.end();) {
        if (handle > 0 && it->sender == handle) {
            mine.append(*it);
            it = r.early.erase(it);
        } else {
            ++it;
        }
    }
    if (--r.registering == 0)
        r.early.clear();
    return mine;
}

// Why the SDK gave up, for the codes it has of its own; the device's refusals have theirs.
QString ulvar_failure_text(uint code)
{
    switch (-static_cast<qint64>(code)) {
    case ULVR_EE_DISCONNECTED:
        return ulvar::tr("the connection to the device was lost");
    case ULVR_EE_TIMEOUT:
        return ulvar::tr("the device did not answer in time");
    case ULVR_EE_FILE_READ:
        return ulvar::tr("the firmware file could not be read");
    case ULVR_EE_OBJ_NOT_EXIST:
        return ulvar::tr("the device SDK no longer knows the device");
    case ULVR_EE_BAD_PARAM:
        return ulvar::tr("the device SDK refused the request");
    default:
        break;
    }
    // A code without a text of ours still gets words: "-unknown[1]-" alone says nothing.
    if (code >= device_ret_base && code < device_ret_limit) {
        const auto ret = static_cast<std::uint16_t>(code - device_ret_base);
        return netip::ret_code_known(ret)
            ? netip::ret_code_text(ret)
            : ulvar::tr("the device refused the upgrade with its code %1, which has no known meaning").arg(ret);
    }
    if (code <= 0xFFFF && netip::ret_code_known(static_cast<std::uint16_t>(code)))
        return netip::ret_code_text(static_cast<std::uint16_t>(code));
    return ulvar::tr("the device SDK gave up with its code %1, which has no known meaning").arg(code);
}

// Lines printed while the SDK started: the tool's own log lines ("dd.MM.yyyy, hh:mm:ss | "),
// which another thread wrote meanwhile, go back to standard output; the rest are the SDK's.
void hand_out_printed(const QStringList& printed, QStringList& notes)
{
    static const QRegularExpression tool_line(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}, \\d\\d:\\d\\d:\\d\\d \\| "));
    QByteArray tool_lines;
    for (const QString& line : printed) {
        if (tool_line.match(line).hasMatch())
            tool_lines += line.toUtf8() + '\n';
        else if (!line.trimmed().isEmpty())
            notes.append(line);
    }
    std::fwrite(tool_lines.constData(), 1, std::size_t(tool_lines.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

ulvar::ulvar()
    : file_upgrader(ulvar_type), key_(new_key()), silence_limit_ms_(default_silence_limit_ms),
      presence_(std::make_shared<callback_presence>())
{
    // Made on the back-ends' thread, where the results of a load are handed over.
    library_notice();
    silence_timer_.setInterval(ulvar_silence_check_ms);
    connect(&silence_timer_, &QTimer::timeout, this, [this] { check_silence(); });
}

ulvar::~ulvar()
{
    stop_queue();
    stop_waiting();
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        ulvar_state& r = ulvar_registry();
        const QString id = ident();
        const auto found = r.handlers_by_ident.constFind(id);
        const bool mine = found != r.handlers_by_ident.constEnd() && found->key == key_;
        for (int handle : {device_handle, upgrade_handle}) {
            // A later back-end of the line may have been given the same number by the SDK.
            const bool taken = !mine && found != r.handlers_by_ident.constEnd() && found->owns(handle);
            if (handle != 0 && !taken && r.ident_by_handle.value(handle) == id)
                r.ident_by_handle.remove(handle);
        }
        if (mine)
            r.handlers_by_ident.remove(id);
    }
    // A message already past the registry is handed over first; later ones find the back-end
    // gone, and those handed over but not yet handled go with the object.
    presence_->end();
    log_out();
}

void ulvar::log_out()
{
    if (device_handle <= 0 || logged_out_)
        return;
    logged_out_ = true;
    if (const auto logout = ulvar_library().logout)
        logout(device_handle);
}

void ulvar::use_library(const ulvar_api& api)
{
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    ulvar_registry().api = api;
    chosen_locked();
}

void ulvar::use_program_library(const QString& program_folder)
{
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    ulvar_registry().api = ulvar_api();
    ulvar_registry().library_folder = program_folder;
    chosen_locked();
}

void ulvar::chosen_locked()
{
    ulvar_state& r = ulvar_registry();
    r.library_started = false;
    r.load_error.clear();
    ++r.generation;
    if (r.stop)
        r.stop->request();
    r.stop.reset();
    r.loading = false;
    // Back-ends waiting for the library chosen before wait for this one.
    if (!r.waiting.isEmpty() && !r.api.complete())
        start_loading_locked();
}

void ulvar::start_loading_locked()
{
    ulvar_state& r = ulvar_registry();
    auto stop = std::make_shared<trial_stop>();
    QObject* notice = library_notice();
    const QString folder = r.library_folder;
    const quint64 generation = r.generation;
    try {
        std::thread([folder, stop, notice, generation] {
            QString error;
            bool stopped = false;
            const ulvar_api api =
                ulvar_api::load(folder, &error, checked_library::default_trial_ms, stop->fd, &stopped);
            QMetaObject::invokeMethod(
                notice, [generation, api, error, stopped] { library_loaded(generation, api, error, stopped); },
                Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& e) {
        r.load_error = QCoreApplication::translate("sdk::ulvar", "the device SDK could not be loaded: %1")
                           .arg(tr("no thread could be started to check it (%1)")
                                    .arg(QString::fromLocal8Bit(std::strerror(e.code().value()))));
        return;
    }
    r.loading = true;
    r.stop = stop;
}

void ulvar::library_loaded(quint64 generation, const ulvar_api& api, const QString& error, bool stopped)
{
    QList<ulvar*> waiting;
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        ulvar_state& r = ulvar_registry();
        if (generation != r.generation)
            return;
        r.loading = false;
        r.stop.reset();
        // Stopped as the last back-end gave up, and another has come to wait since: loaded anew.
        if (stopped && !r.waiting.isEmpty())
            start_loading_locked();
        if (r.loading)
            return;
        if (!stopped) {
            r.api = api;
            r.load_error = error;
        }
        waiting = r.waiting.values();
        r.waiting.clear();
    }
    // None of them is destroyed meanwhile: whatever they signal is emitted from events of their own.
    for (ulvar* b : waiting)
        b->library_ready();
}

void ulvar::library_ready()
{
    if (stop_requested() || first_step() != login_step)
        return;
    init_library();
    run_step();
}

void ulvar::stop_waiting()
{
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    ulvar_state& r = ulvar_registry();
    // The trial of a library that no back-end needs any more is ended, not waited for.
    if (r.waiting.remove(this) && r.waiting.isEmpty() && r.stop)
        r.stop->request();
}

void ulvar::set_silence_limit(int ms)
{
    silence_limit_ms_ = ms;
    silence_timer_.setInterval(qBound(1, ms, ulvar_silence_check_ms));
}

bool ulvar::init(const QString& ident, const device& d)
{
    prototype::init(ident, d);
    return init_library();
}

bool ulvar::init_library()
{
    ulvar_api api;
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        // A library refused once stays refused for the run: its trial is not run again for every
        // device, which fails with the same reason.
        if (ulvar_registry().library_started || !ulvar_registry().load_error.isEmpty())
            return true;
        api = ulvar_registry().api;
    }
    if (!api.complete()) {
        // Loaded off this thread; a library that cannot be loaded fails each upgrade with the
        // reason, not the program. The logins wait for it.
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        if (!ulvar_registry().loading && ulvar_registry().load_error.isEmpty())
            start_loading_locked();
        return true;
    }
    ULVR_InitParam param{};
    param.nLogLevel = 0;
    param.pfnCallback = &ulvar::on_library_message;
    param.pUserData = nullptr;
    // The SDK prints its version lines as it starts; the tool's output has one line form.
    standard_output_capture capture;
    const int started = api.init(&param);
    const QStringList printed = capture.finish();
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    hand_out_printed(printed, ulvar_registry().notes);
    if (started != 0)
        return false;
    ulvar_registry().library_started = true;
    return true;
}

QStringList ulvar::take_library_notes()
{
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    return std::exchange(ulvar_registry().notes, {});
}

bool ulvar::flash_file(const QString& path)
{
    firmware_path = firmware_file(path);
    steps << login_step << upgrade_step;
    heard_.start();
    silence_timer_.start();
    run_step();
    return true;
}

bool ulvar::give_up_unsent_upload()
{
    // Only a login is given up, which the SDK would wait for up to its 15 s: once the SDK has
    // the upgrade, the device may be writing its flash. Messages about the login that come
    // later find no step to end.
    if (first_step() != login_step)
        return false;
    steps.clear();
    silence_timer_.stop();
    stop_waiting();
    log_out();
    return true;
}

void ulvar::run_step()
{
    const int which = first_step();
    if (which == login_step)
        login();
    else if (which == upgrade_step)
        upgrade();
}

void ulvar::next_step()
{
    if (steps.isEmpty())
        return;
    steps.removeFirst();
    if (steps.isEmpty()) {
        silence_timer_.stop();
        log_out();
    }
    run_step();
}

void ulvar::login()
{
    // Starts the library (or its load, which the login then waits for) where that was not done
    // yet or did not succeed.
    init_library();
    QString load_error;
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        if (ulvar_registry().loading) {
            ulvar_registry().waiting.insert(this);
            return;
        }
        load_error = ulvar_registry().load_error;
        started = ulvar_registry().library_started;
    }
    if (!started) {
        fail(0, load_error.isEmpty() ? tr("the device SDK is not started") : load_error);
        return;
    }
    const device d = stored_device();
    ULVR_LoginParam param{};
    // The SDK reads the password up to the record's last byte, which it keeps for the text's
    // end: a longer one would be cut and refused by the device as wrong.
    constexpr int password_room = int(sizeof param.szPassword) - 1;
    if (d.password.toUtf8().size() > password_room) {
        fail(0, tr("the password is longer than the %1 bytes that the device SDK takes").arg(password_room));
        return;
    }
    put(param.szHost, d.host.toUtf8());
    param.nPort = d.port;
    put(param.szUser, d.user.toUtf8());
    put(param.szPassword, d.password.toUtf8());
    param.nConnectType = 0;

    begin_registration();
    const std::int32_t handle = ulvar_library().login(&param, login_wait_ms, 0);
    explicit_bzero(param.szPassword, sizeof param.szPassword);
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        if (handle > 0) {
            device_handle = handle;
            logged_out_ = false;
            ulvar_entry e;
            // Called only between a successful presence enter and its leave, while the back-end
            // lives.
            e.handler = [this](int sender, int message, int param1, int param2, int param3) {
                return on_device_message(sender, message, param1, param2, param3);
            };
            e.key = key_;
            e.device_handle = handle;
            e.presence = presence_;
            ulvar_registry().handlers_by_ident.insert(ident(), e);
            ulvar_registry().ident_by_handle.insert(handle, ident());
        }
        // Handed over under the lock, so that they come before anything the SDK reports from now
        // on.
        for (const early_message& m : end_registration_locked(handle))
            on_device_message(m.sender, m.message, m.param1, m.param2, m.param3);
    }
    if (handle <= 0) {
        steps.clear();
        silence_timer_.stop();
        signal_later([this] { emit failed(ident(), 1, QString::fromUtf8(login_refused)); });
    }
}

void ulvar::upgrade()
{
    begin_registration();
    const std::int32_t handle =
        ulvar_library().upgrade(device_handle, firmware_path.toLocal8Bit().constData(), 0, upgrade_reserved_ms);
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        if (handle > 0) {
            upgrade_handle = handle;
            const auto found = ulvar_registry().handlers_by_ident.find(ident());
            if (found != ulvar_registry().handlers_by_ident.end() && found->key == key_) {
                found->upgrade_handle = handle;
                ulvar_registry().ident_by_handle.insert(handle, ident());
            }
        }
        for (const early_message& m : end_registration_locked(handle))
            on_device_message(m.sender, m.message, m.param1, m.param2, m.param3);
    }
    if (handle <= 0) {
        steps.clear();
        silence_timer_.stop();
        log_out();
        signal_later([this] { emit failed(ident(), 2, QString::fromUtf8(upgrade_refused)); });
    }
}

std::int32_t ulvar::on_library_message(std::int32_t sender, std::int32_t message, std::int32_t param1,
                                       std::int32_t param2, std::int32_t param3, const char*, void*, std::int32_t,
                                       void*)
{
    if (!is_device_message(message))
        return 0;
    ulvar_handler handler;
    std::shared_ptr<callback_presence> held;
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        ulvar_state& r = ulvar_registry();
        const auto ident = r.ident_by_handle.constFind(sender);
        const auto found = ident == r.ident_by_handle.constEnd() ? r.handlers_by_ident.constEnd()
                                                                 : r.handlers_by_ident.constFind(*ident);
        // The line's entry may be a newer back-end's by now: the handle must be the entry's own.
        if (found == r.handlers_by_ident.constEnd() || !found->owns(sender) || !found->presence) {
            if (r.registering > 0) {
                if (r.early.size() >= early_messages_kept)
                    r.early.removeFirst();
                r.early.append({sender, message, param1, param2, param3});
            }
            return 0;
        }
        handler = found->handler;
        held = found->presence;
    }
    if (!held->enter())
        return 0;
    const int result = handler(sender, message, param1, param2, param3);
    held->leave();
    return result;
}

int ulvar::on_device_message(int, int message, int param1, int param2, int param3)
{
    // The back-end's steps, timers and signals belong to its own thread.
    QMetaObject::invokeMethod(
        this, [this, message, param1, param2, param3] { handle_device_message(message, param1, param2, param3); },
        Qt::QueuedConnection);
    return 0;
}

void ulvar::handle_device_message(int message, int param1, int param2, int param3)
{
    if (stop_requested())
        return;
    if (message == ULVR_MSG_DEV_STATE) {
        // The logged-in state ends the login only: the SDK reports it again when it logs in anew
        // after a lost connection, and that must not drop an upgrade under way.
        if (param1 == 6 && first_step() == login_step) {
            heard_.start();
            next_step();
        }
    } else if (message == ULVR_MSG_LOGIN) {
        // A refused login is followed by no state message: without this the login would wait
        // for ever.
        if (param1 < 0 && first_step() == login_step) {
            const uint code = uint(-static_cast<qint64>(param1));
            fail(code, ulvar_failure_text(code));
        }
    } else if (message == ULVR_MSG_UPGRADE && first_step() == upgrade_step) {
        heard_.start();
        handle_upgrade_stage(param1, param2, param3);
    }
}

void ulvar::report(flash_progress_type stage, uint current, uint total)
{
    signal_later([this, stage, current, total] { emit flash_progress(ident(), stage, current, total); });
}

void ulvar::signal_later(const std::function<void()>& emission)
{
    // The core may destroy the back-end while it handles a signal (the line's next task wants
    // another kind, and signals emitted on the core's thread reach it directly): each signal is
    // emitted from an event of its own, as the last thing the event does, under no lock of the
    // back-end. Events not yet delivered go with a destroyed back-end. The order is kept.
    QMetaObject::invokeMethod(
        this,
        [this, emission] {
            if (!stop_requested())
                emission();
        },
        Qt::QueuedConnection);
}

void ulvar::upgrade_failed(uint code)
{
    fail(code, ulvar_failure_text(code));
}

void ulvar::fail(uint code, const QString& cause)
{
    // A failure ends the whole sequence: nothing that follows it can succeed.
    steps.clear();
    silence_timer_.stop();
    log_out();
    set_failure_cause(cause);
    report(flash_progress_type::failure, code, 0);
}

void ulvar::check_silence()
{
    if (steps.isEmpty()) {
        silence_timer_.stop();
        return;
    }
    if (!heard_.hasExpired(silence_limit_ms_))
        return;
    fail(0, tr("the device SDK reported nothing for %1 s").arg(silence_limit_ms_ / 1000.0));
}

}  // namespace sdk
