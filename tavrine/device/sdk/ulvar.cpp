#include "device/sdk/ulvar.h"

#include "device/netip/messages.h"
#include "device/sdk/call_thread.h"
#include "device/sdk/standard_output_capture.h"

#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace sdk {

// What the SDK reported about one handle, once the call that made it has returned it, before a
// back-end took it, in order.
struct ulvar_early_list {
    // A message, and the number of the last call that makes a handle begun when it came.
    struct message {
        int message, param1, param2, param3;
        quint64 during;
    };
    std::vector<message> messages;
    // Messages that found no room, or that may have been another object's of the same number.
    int dropped = 0;
    // The back-end, flash and call it is for.
    quint32 key = 0;
    quint32 attempt = 0;
    bool login = false;

    bool belongs_to(quint32 k, quint32 a, bool l) const { return key == k && attempt == a && login == l; }
};

namespace {

constexpr int login_wait_ms = 15000;
constexpr int upgrade_reserved_ms = 15000;
constexpr int ulvar_silence_check_ms = 1000;
// Beyond the SDK's own limits (15 s for a login, 300 s without activity for an upgrade), so that
// the SDK's own cause is reported whenever it reports one.
constexpr int default_silence_limit_ms = 320000;
// What the SDK reports about one handle once the call that made it has returned, before its
// back-end has taken it, is kept up to this bound (what came while the call ran is kept whole):
// everything a login and a whole upgrade report, with room to spare. The SDK reports the
// file's sending at most once a percent (100), the device its install in percent and its restart
// (about 100 more), and the login's answer and states and the upgrade's result and end add a few:
// 1,024 leaves four times that for a device that reports its install more finely. A device whose
// handle gets more fails with the number dropped instead of waiting for a report that was lost.
constexpr std::size_t early_messages_kept = 1024;
// What the SDK reports while a call that makes a handle runs about handles that no back-end has:
// one may be the call's own, the others are gone objects' or are others' to end, in any number.
// Up to this many messages are kept, whatever their handles (2 MiB); an SDK thread that
// brings one more waits until the call has returned and its handle is known. So the call's own
// messages are never lost for want of room, and a flood of others' costs neither a device nor
// memory without bound.
constexpr std::size_t unowned_messages_kept = 65536;
// A device's own refusal "Ret" r arrives as -(70000 + r); the SDK's own codes lie from 90000 on.
constexpr uint device_ret_base = 70000;
constexpr uint device_ret_limit = 90000;
// How long standard output is taken from the tool while the SDK starts: its version lines come
// at once, and a start that takes longer must not hold back the tool's own lines.
constexpr int start_output_ms = 2000;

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
    // The number of the call that makes a handle that ran when a message last reached it.
    quint64 heard_during = 0;

    bool owns(int handle) const { return handle != 0 && (handle == device_handle || handle == upgrade_handle); }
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

// A tool's own log line ("dd.MM.yyyy, hh:mm:ss | "), which another thread wrote while the SDK
// started: it belongs on standard output, the rest printed meanwhile is the SDK's.
bool tool_line(const QString& line)
{
    static const QRegularExpression form(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}, \\d\\d:\\d\\d:\\d\\d \\| "));
    return form.match(line).hasMatch();
}

// What the SDK prints as it starts, taken from standard output until its start returns, no back-end
// waits for it any more, or start_output_ms have passed, whichever comes first.
struct start_output {
    std::mutex lock;
    std::unique_ptr<standard_output_capture> capture;

    // Ends the capture: the tool's lines printed meanwhile go back to standard output, and the
    // SDK's are returned; nothing after the first call.
    QStringList finish()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!capture)
            return {};
        const QStringList printed = capture->finish(tool_line);
        capture.reset();
        return printed;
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
    // Every call into the SDK that may block runs there, off the GUI thread. A start (ULVR_Init)
    // is under way, and what it prints is taken meanwhile; the back-ends whose login waits for it
    // are in waiting.
    call_thread calls;
    bool starting = false;
    std::shared_ptr<start_output> output;
    QMap<QString, ulvar_entry> handlers_by_ident;
    QMap<int, QString> ident_by_handle;
    quint32 next_key = 1;
    // The SDK may report on a handle before the call that makes it (a login, an upgrade start)
    // has returned it, and again before what it returned has reached the back-end on the
    // back-ends' thread. What it reports meanwhile is kept: while such a call runs on the call
    // thread, what it says of every handle that no one has (unowned), in order; once it has
    // returned, for its handle alone (claimed), until the back-end takes it with what the call
    // returned. Only the back-ends' calls in flight can make a handle, so they bound the lists.
    std::unordered_map<int, ulvar_early_list> early;
    // Claimed lists whose number the SDK gave to a new object before their back-end took them.
    std::vector<ulvar_early_list> displaced;
    // A call that makes a handle runs on the call thread (making_thread); the number of the last
    // one begun.
    bool making_handle = false;
    std::thread::id making_thread;
    quint64 handle_calls = 0;
    struct unowned_message {
        int sender;
        ulvar_early_list::message m;
    };
    std::vector<unowned_message> unowned;
    // Told when such a call has returned: SDK threads wait for it where unowned is full.
    std::condition_variable call_returned;
    // Handles whose logout is under way: what the SDK still says of them is no back-end's.
    std::unordered_multiset<int> closing;
    // What the SDK printed while it started, for the session log.
    QStringList notes;
    // How long a start may take before the log is told.
    int start_notice_ms = ulvar::default_start_notice_ms;
};

ulvar_state& ulvar_registry()
{
    static ulvar_state* s = new ulvar_state;
    return *s;
}

// Where the results of a load are handed to the back-ends' thread, and the log's notices emitted:
// made there, by the first back-end or the log's owner, and never destroyed (a load may end while
// the process ends).
ulvar_notices* library_notice()
{
    static ulvar_notices* notice = new ulvar_notices;
    return notice;
}

// Any thread: text for the log, emitted on the back-ends' thread after what was handed there
// before it.
void note_for_log(const QString& text)
{
    ulvar_notices* notice = library_notice();
    QMetaObject::invokeMethod(
        notice, [notice, text] { emit notice->noted(text); }, Qt::QueuedConnection);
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

// ulvar_registry().lock held: keeps a message about a handle that no back-end has, where a call
// may still claim it, or drops it where none can; false when it must wait for room until the call
// that runs has returned.
bool keep_early_locked(int sender, int message, int param1, int param2, int param3)
{
    ulvar_state& r = ulvar_registry();
    const auto list = r.early.find(sender);
    if (list != r.early.end()) {
        if (list->second.messages.size() >= early_messages_kept)
            ++list->second.dropped;
        else
            list->second.messages.push_back({message, param1, param2, param3, r.handle_calls});
        return true;
    }
    // Only the call under way can still make a handle that no one has claimed.
    if (!r.making_handle || sender <= 0 || r.closing.count(sender) > 0)
        return true;
    // A library that reports from inside the call, on the thread that made it, cannot wait for
    // the call's end: what it reports there is the call's own doing, and is kept.
    if (r.unowned.size() >= unowned_messages_kept && std::this_thread::get_id() != r.making_thread)
        return false;
    r.unowned.push_back({sender, {message, param1, param2, param3, r.handle_calls}});
    return true;
}

// The call thread: runs call, which makes a handle (a login, an upgrade start) for the back-end
// key's flash numbered attempt, and claims what the SDK reported about the handle it returns;
// the handle.
std::int32_t make_handle(const std::function<std::int32_t()>& call, quint32 key, quint32 attempt, bool login)
{
    ulvar_state& r = ulvar_registry();
    quint64 number = 0;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        r.making_handle = true;
        r.making_thread = std::this_thread::get_id();
        number = ++r.handle_calls;
    }
    const std::int32_t handle = call();
    std::lock_guard<std::mutex> guard(r.lock);
    r.making_handle = false;
    // The SDK threads that wait for room look again: the handle is known now.
    r.call_returned.notify_all();
    // The call's own messages, if any; those about the others concern no call any more.
    std::vector<ulvar_early_list::message> own;
    for (const ulvar_state::unowned_message& u : r.unowned)
        if (u.sender == handle)
            own.push_back(u.m);
    r.unowned.clear();
    // Only a library that reported from inside its call can have made it larger than its bound.
    if (r.unowned.capacity() > unowned_messages_kept)
        r.unowned.shrink_to_fit();
    if (handle <= 0)
        return handle;
    auto mine = r.early.find(handle);
    if (mine == r.early.end()) {
        mine = r.early.emplace(handle, ulvar_early_list()).first;
        mine->second.messages = std::move(own);
    } else {
        // The SDK gave the number of an object that has ended to this call's before the first's
        // back-end took its messages: those that came while this call ran may be either's, and
        // go to neither.
        ulvar_early_list older = std::move(mine->second);
        const auto during = std::remove_if(older.messages.begin(), older.messages.end(),
                                           [number](const ulvar_early_list::message& m) { return m.during == number; });
        const int unsure = int(older.messages.end() - during);
        older.messages.erase(during, older.messages.end());
        older.dropped += unsure;
        r.displaced.push_back(std::move(older));
        mine->second = ulvar_early_list();
        mine->second.dropped = unsure;
    }
    // Likewise for a number that named another back-end's object: from now on it names this one.
    const auto registered = r.ident_by_handle.find(handle);
    if (registered != r.ident_by_handle.end()) {
        const auto entry = r.handlers_by_ident.constFind(*registered);
        if (entry != r.handlers_by_ident.constEnd() && entry->owns(handle) && entry->heard_during == number)
            ++mine->second.dropped;
        r.ident_by_handle.erase(registered);
    }
    mine->second.key = key;
    mine->second.attempt = attempt;
    mine->second.login = login;
    return handle;
}

// ulvar_registry().lock held: what was kept for handle for the back-end key's flash numbered
// attempt, taken out of the registry (empty when nothing was).
ulvar_early_list take_early_locked(int handle, quint32 key, quint32 attempt, bool login)
{
    ulvar_state& r = ulvar_registry();
    const auto mine = r.early.find(handle);
    if (mine != r.early.end() && mine->second.belongs_to(key, attempt, login)) {
        ulvar_early_list taken = std::move(mine->second);
        r.early.erase(mine);
        return taken;
    }
    for (auto it = r.displaced.begin(); it != r.displaced.end(); ++it)
        if (it->belongs_to(key, attempt, login)) {
            ulvar_early_list taken = std::move(*it);
            r.displaced.erase(it);
            return taken;
        }
    return ulvar_early_list();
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

// What the SDK printed as it started, for the session log.
void keep_sdk_notes(const QStringList& printed, QStringList& notes)
{
    for (const QString& line : printed)
        if (!line.trimmed().isEmpty())
            notes.append(line);
}

quint64 library_generation()
{
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    return ulvar_registry().generation;
}

// Whether the library whose calls carry generation is still the one in use: calls of a library
// chosen before are not made.
bool still_chosen(quint64 generation)
{
    return library_generation() == generation;
}

// Runs call on the SDK's call thread; false, with why, when no thread could be started for it.
bool post_call(std::function<void()> call, QString* why)
{
    QString error;
    if (ulvar_registry().calls.post(std::move(call), &error))
        return true;
    *why = ulvar::tr("no thread could be started to call the device SDK (%1)").arg(error);
    return false;
}

// Hands what the SDK printed as it started to the session log, and the tool's own lines written
// meanwhile back to standard output.
void finish_start_output(const std::shared_ptr<start_output>& output)
{
    const QStringList printed = output->finish();
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    keep_sdk_notes(printed, ulvar_registry().notes);
}

// Ends the session of a device handle in the SDK, on the call thread; nothing is waited for.
// Until it has ended, what the SDK says of the device, and of its upgrade (its upgrade handle, or
// 0), is kept for no one.
void call_logout(int handle, int upgrade = 0)
{
    const ulvar_api api = ulvar_library();
    if (!api.logout)
        return;
    const quint64 generation = library_generation();
    const auto closed = [handle, upgrade] {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        for (int h : {handle, upgrade}) {
            const auto one = ulvar_registry().closing.find(h);
            if (one != ulvar_registry().closing.end())
                ulvar_registry().closing.erase(one);
        }
    };
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        for (int h : {handle, upgrade})
            if (h > 0)
                ulvar_registry().closing.insert(h);
    }
    QString ignored;
    const bool posted = post_call(
        [api, handle, generation, closed] {
            if (still_chosen(generation))
                api.logout(handle);
            closed();
        },
        &ignored);
    if (!posted)
        closed();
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
    call_logout(device_handle, upgrade_handle);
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
    // A start under way belongs to the library chosen before: what it returns is dropped.
    r.starting = false;
    // Back-ends waiting for the library chosen before wait for this one.
    if (!r.waiting.isEmpty()) {
        if (!r.api.complete())
            start_loading_locked();
        else
            start_locked();
    }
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
                ulvar_api::load(folder, &error, checked_library::default_trial_ms, stop->fd, &stopped, note_for_log);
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

QString ulvar::start_locked()
{
    ulvar_state& r = ulvar_registry();
    const ulvar_api api = r.api;
    const quint64 generation = r.generation;
    QString error;
    // The SDK prints its version lines as it starts; the tool's output has one line form.
    const bool posted = r.calls.post(
        [api, generation] {
            if (!still_chosen(generation))
                return;
            auto output = std::make_shared<start_output>();
            output->capture = std::make_unique<standard_output_capture>();
            {
                std::lock_guard<std::mutex> guard(ulvar_registry().lock);
                if (ulvar_registry().generation == generation)
                    ulvar_registry().output = output;
            }
            QObject* notice = library_notice();
            int late_ms = 0;
            {
                std::lock_guard<std::mutex> guard(ulvar_registry().lock);
                late_ms = ulvar_registry().start_notice_ms;
            }
            QMetaObject::invokeMethod(
                notice,
                [notice, output, generation, late_ms] {
                    QTimer::singleShot(start_output_ms, notice, [output] { finish_start_output(output); });
                    // A start that never returns would hold its devices until their silence limit
                    // with nothing said.
                    QTimer::singleShot(late_ms, notice, [generation, late_ms] { say_start_late(generation, late_ms); });
                },
                Qt::QueuedConnection);
            ULVR_InitParam param{};
            param.nLogLevel = 0;
            param.pfnCallback = &ulvar::on_library_message;
            param.pUserData = nullptr;
            const int started = api.init(&param);
            finish_start_output(output);
            QMetaObject::invokeMethod(
                notice, [generation, started] { library_started(generation, started); }, Qt::QueuedConnection);
        },
        &error);
    if (!posted)
        return tr("no thread could be started to call the device SDK (%1)").arg(error);
    r.starting = true;
    return QString();
}

void ulvar::library_loaded(quint64 generation, const ulvar_api& api, const QString& error, bool stopped)
{
    QList<ulvar*> waiting;
    QString failure;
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
        // Loaded: the back-ends that wait for it go on waiting, now for its start.
        if (!stopped && r.load_error.isEmpty() && r.api.complete() && !r.waiting.isEmpty()) {
            failure = start_locked();
            if (failure.isEmpty())
                return;
        }
        waiting = r.waiting.values();
        r.waiting.clear();
    }
    // None of them is destroyed meanwhile: whatever they signal is emitted from events of their own.
    for (ulvar* b : waiting)
        b->library_ready(failure);
}

void ulvar::library_started(quint64 generation, int result)
{
    QList<ulvar*> waiting;
    QString failure;
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        ulvar_state& r = ulvar_registry();
        if (generation != r.generation || !r.starting)
            return;
        r.starting = false;
        r.output.reset();
        // A start that failed is tried again by the next device that needs the library.
        if (result == 0)
            r.library_started = true;
        else
            failure = tr("the device SDK did not start: ULVR_Init returned %1").arg(result);
        waiting = r.waiting.values();
        r.waiting.clear();
    }
    for (ulvar* b : waiting)
        b->library_ready(failure);
}

void ulvar::say_start_late(quint64 generation, int after_ms)
{
    int limit_ms = 0;
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        const ulvar_state& r = ulvar_registry();
        if (generation != r.generation || !r.starting)
            return;
        for (const ulvar* b : r.waiting)
            limit_ms = std::max(limit_ms, b->silence_limit_ms_);
    }
    if (limit_ms == 0)
        limit_ms = default_silence_limit_ms;
    emit library_notice()->noted(tr("the device SDK's start (ULVR_Init) has not returned after %1 s; the devices "
                                    "that need it wait for it, each until the SDK has said nothing for %2 s")
                                     .arg(QString::number(after_ms / 1000.0), QString::number(limit_ms / 1000.0)));
}

void ulvar::library_ready(const QString& failure)
{
    if (stop_requested() || first_step() != login_step)
        return;
    if (!failure.isEmpty()) {
        fail(0, failure);
        return;
    }
    run_step();
}

void ulvar::stop_waiting()
{
    std::shared_ptr<start_output> output;
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        ulvar_state& r = ulvar_registry();
        if (!r.waiting.remove(this) || !r.waiting.isEmpty())
            return;
        // The trial of a library that no back-end needs any more is ended, not waited for.
        if (r.stop)
            r.stop->request();
        // Standard output is the tool's again, also while a start that no back-end waits for
        // any more has not returned.
        if (r.starting)
            output = r.output;
    }
    if (output)
        finish_start_output(output);
}

void ulvar::set_silence_limit(int ms)
{
    silence_limit_ms_ = ms;
    silence_timer_.setInterval(qBound(1, ms, ulvar_silence_check_ms));
}

bool ulvar::init(const QString& ident, const device& d)
{
    prototype::init(ident, d);
    // Started (or loaded, then started) off this thread: its login waits for it, and fails with
    // the reason when it does not start.
    init_library();
    return true;
}

QString ulvar::init_library()
{
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    ulvar_state& r = ulvar_registry();
    // A library refused once stays refused for the run: its trial is not run again for every
    // device, which fails with the same reason.
    if (r.library_started || !r.load_error.isEmpty() || r.loading || r.starting)
        return QString();
    // Loaded first; a library that cannot be loaded fails each upgrade with the reason, not the
    // program.
    if (!r.api.complete()) {
        start_loading_locked();
        return QString();
    }
    return start_locked();
}

ulvar_notices* ulvar::notices()
{
    return library_notice();
}

void ulvar::set_start_notice_ms(int ms)
{
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    ulvar_registry().start_notice_ms = ms;
}

QStringList ulvar::take_library_notes()
{
    std::lock_guard<std::mutex> guard(ulvar_registry().lock);
    return std::exchange(ulvar_registry().notes, {});
}

bool ulvar::flash_file(const QString& path)
{
    ++attempt_;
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
    // later find no step to end, and a login call still under way is logged out as it returns.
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
    const QString not_started = init_library();
    QString load_error;
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        ulvar_state& r = ulvar_registry();
        if (r.loading || r.starting) {
            r.waiting.insert(this);
            return;
        }
        load_error = r.load_error;
        started = r.library_started;
    }
    if (!started) {
        fail(0,
             !not_started.isEmpty()     ? not_started
                 : load_error.isEmpty() ? tr("the device SDK is not started")
                                        : load_error);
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

    const ulvar_api api = ulvar_library();
    const quint64 generation = library_generation();
    QString why;
    // What it returns comes back here; a back-end gone meanwhile leaves a session to end.
    const bool posted = post_call(
        [api, generation, param, self = QPointer<ulvar>(this), key = key_, attempt = attempt_]() mutable {
            const std::int32_t handle = make_handle(
                [&] { return still_chosen(generation) ? api.login(&param, login_wait_ms, 0) : 0; }, key, attempt, true);
            explicit_bzero(param.szPassword, sizeof param.szPassword);
            hand_back(self, handle, key, attempt, true);
        },
        &why);
    explicit_bzero(param.szPassword, sizeof param.szPassword);
    if (!posted)
        fail(0, why);
}

void ulvar::login_returned(std::int32_t handle, quint32 attempt)
{
    // A login given up, one of an earlier flash, or a back-end stopping keeps no session.
    const bool current = attempt == attempt_ && first_step() == login_step && !stop_requested();
    const bool wanted = handle > 0 && current;
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        const ulvar_early_list kept = take_early_locked(handle, key_, attempt, true);
        if (wanted) {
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
            hand_over_locked(handle, kept, login_step);
        }
    }
    if (handle > 0 && !wanted)
        call_logout(handle);
    if (handle <= 0 && current) {
        steps.clear();
        silence_timer_.stop();
        signal_later([this] { emit failed(ident(), 1, QString::fromUtf8(login_refused)); });
    }
}

void ulvar::hand_over_locked(int handle, const ulvar_early_list& kept, int step)
{
    // Under the lock that registers the handle, so that they come before anything the SDK
    // reports from now on.
    for (const ulvar_early_list::message& m : kept.messages)
        on_device_message(handle, m.message, m.param1, m.param2, m.param3);
    if (kept.dropped > 0)
        QMetaObject::invokeMethod(
            this,
            [this, step, attempt = attempt_, dropped = kept.dropped] { messages_dropped(step, attempt, dropped); },
            Qt::QueuedConnection);
}

void ulvar::messages_dropped(int step, quint32 attempt, int dropped)
{
    // Nothing was lost that mattered where the messages kept have ended the step.
    if (stop_requested() || attempt != attempt_ || first_step() != step)
        return;
    fail(0,
         step == login_step
             ? tr("%1 of the device SDK's messages about the login were dropped before the login had returned")
                   .arg(dropped)
             : tr("%1 of the device SDK's messages about the upgrade were dropped before the upgrade's start had "
                  "returned")
                   .arg(dropped));
}

void ulvar::hand_back(const QPointer<ulvar>& self, std::int32_t handle, quint32 key, quint32 attempt, bool is_login)
{
    QMetaObject::invokeMethod(
        library_notice(),
        [self, handle, key, attempt, is_login] {
            if (!self)
                call_returned_to_none(handle, key, attempt, is_login);
            else if (is_login)
                self->login_returned(handle, attempt);
            else
                self->upgrade_returned(handle, attempt);
        },
        Qt::QueuedConnection);
}

void ulvar::call_returned_to_none(std::int32_t handle, quint32 key, quint32 attempt, bool is_login)
{
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        take_early_locked(handle, key, attempt, is_login);
    }
    if (is_login && handle > 0)
        call_logout(handle);
}

void ulvar::upgrade()
{
    const ulvar_api api = ulvar_library();
    const quint64 generation = library_generation();
    QString why;
    const bool posted = post_call(
        [api, generation, device = device_handle, path = firmware_path.toLocal8Bit(), self = QPointer<ulvar>(this),
         key = key_, attempt = attempt_] {
            const std::int32_t handle = make_handle(
                [&] {
                    return still_chosen(generation) ? api.upgrade(device, path.constData(), 0, upgrade_reserved_ms) : 0;
                },
                key, attempt, false);
            hand_back(self, handle, key, attempt, false);
        },
        &why);
    if (!posted)
        fail(0, why);
}

void ulvar::upgrade_returned(std::int32_t handle, quint32 attempt)
{
    // The steps may have ended meanwhile (the SDK fell silent), or given way to another flash's:
    // then nothing is left to fail, and the session the upgrade ran in is ended already.
    const bool current = attempt == attempt_ && first_step() == upgrade_step && !stop_requested();
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        const ulvar_early_list kept = take_early_locked(handle, key_, attempt, false);
        if (handle > 0 && current) {
            upgrade_handle = handle;
            const auto found = ulvar_registry().handlers_by_ident.find(ident());
            if (found != ulvar_registry().handlers_by_ident.end() && found->key == key_) {
                found->upgrade_handle = handle;
                ulvar_registry().ident_by_handle.insert(handle, ident());
            }
            hand_over_locked(handle, kept, upgrade_step);
        }
    }
    if (handle <= 0 && current) {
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
        std::unique_lock<std::mutex> guard(ulvar_registry().lock);
        ulvar_state& r = ulvar_registry();
        for (;;) {
            const auto ident = r.ident_by_handle.constFind(sender);
            const auto found =
                ident == r.ident_by_handle.constEnd() ? r.handlers_by_ident.end() : r.handlers_by_ident.find(*ident);
            // The line's entry may be a newer back-end's by now: the handle must be the entry's own.
            if (found != r.handlers_by_ident.end() && found->owns(sender) && found->presence) {
                if (r.making_handle)
                    found->heard_during = r.handle_calls;
                handler = found->handler;
                held = found->presence;
                break;
            }
            if (keep_early_locked(sender, message, param1, param2, param3))
                return 0;
            // No room is left while a call runs: once it has returned, the handle may be its own.
            const quint64 call = r.handle_calls;
            r.call_returned.wait(guard, [&r, call] { return !r.making_handle || r.handle_calls != call; });
        }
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
    stop_waiting();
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
    bool start_hangs = false;
    {
        std::lock_guard<std::mutex> guard(ulvar_registry().lock);
        start_hangs = ulvar_registry().starting && ulvar_registry().waiting.contains(this);
    }
    const QString seconds = QString::number(silence_limit_ms_ / 1000.0);
    fail(0,
         start_hangs ? tr("the device SDK's start (ULVR_Init) did not return within %1 s").arg(seconds)
                     : tr("the device SDK reported nothing for %1 s").arg(seconds));
}

}  // namespace sdk
