#include "scripting/sapi.h"

#include "model/program/capabilities.h"
#include "model/program/settings_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <cmath>
#include <limits>
#include <utility>

namespace {

const QStringList true_words = {"yes", "1", "true", "on", "enable", "enabled"};
const QStringList false_words = {"no", "0", "false", "off", "disable", "disabled"};

struct unit {
    QString suffix;
    float factor;
};

// The first unit the text ends with scales the number before it; a text whose number part
// gives 0 (or that has no unit) is read whole.
float parse_with_units(const QString& text, const QList<unit>& units)
{
    const QString lower = text.toLower();
    float factor = 1.0F;
    float value = 0.0F;
    for (const unit& u : units) {
        if (lower.endsWith(u.suffix.toLower())) {
            factor = u.factor;
            value = text.left(text.size() - u.suffix.size()).toFloat();
            break;
        }
    }
    if (value == 0.0F) {
        value = text.toFloat();
    }
    return value * factor;
}

}  // namespace

sapi::unsupported_value_exception::unsupported_value_exception(const QString& value)
    : value_(value), message_(QCoreApplication::translate("sapi", "Unsupported value: %1").arg(value).toStdString())
{
}

sapi::sapi(scripting::host& host, bool portable) : host_(host), portable_(portable) { }

sapi::~sapi() = default;

bool sapi::parse_bool(const QString& text)
{
    const QString lower = text.toLower();
    if (true_words.contains(lower)) {
        return true;
    }
    if (false_words.contains(lower)) {
        return false;
    }
    throw unsupported_value_exception(text);
}

float sapi::parse_frequency(const QString& text)
{
    static const QList<unit> units = {{"kHz", 1000.0F}, {"MHz", 1000000.0F}, {"Hz", 1.0F}};
    return parse_with_units(text, units);
}

float sapi::parse_duration(const QString& text)
{
    static const QList<unit> units = {{"us", 0.000001F}, {QString(QChar(0x00B5)) + "s", 0.000001F},
                                      {"ms", 0.001F},    {"m", 60.0F},
                                      {"h", 3600.0F},    {"d", 86400.0F},
                                      {"s", 1.0F}};
    return parse_with_units(text, units);
}

bool sapi::window_mode() const
{
    return host_.window_mode();
}

void sapi::log(const QString& text) const
{
    const auto write = [this, text] {
        host_.log_line(QStringLiteral("[sapi]"), text, {QStringLiteral("core"), QStringLiteral("sapi")});
    };
    // The core's log belongs to the GUI thread; from the Lua thread the line is posted there.
    if (QThread::currentThread() == thread()) {
        write();
    } else {
        QMetaObject::invokeMethod(const_cast<sapi*>(this), write, Qt::QueuedConnection);
    }
}

template <typename R>
R sapi::on_gui_thread(const std::function<R()>& work)
{
    if (QThread::currentThread() == thread()) {
        return work();
    }
    R result{};
    bool failed = false;
    QString failure;
    QMetaObject::invokeMethod(
        this,
        [&] {
            try {
                result = work();
            } catch (const QString& text) {
                failed = true;
                failure = text;
            } catch (const std::exception& e) {
                failed = true;
                failure = QString::fromUtf8(e.what());
            }
        },
        Qt::BlockingQueuedConnection);
    if (failed) {
        throw failure;
    }
    return result;
}

qint64 sapi::http_limit_bytes()
{
    const qint64 mib = on_gui_thread<qint64>([this] {
        bool ok = false;
        const qint64 value = host_.settings().value(http_limit_setting, default_http_limit_mib).toLongLong(&ok);
        // A body is held in memory in one piece, which cannot pass 2 GiB.
        return ok && value > 0 ? qMin(value, max_http_limit_mib) : default_http_limit_mib;
    });
    return mib * 1024 * 1024;
}

lua_runtime::sapi_bindings sapi::lua_bindings()
{
    lua_runtime::sapi_bindings b;
    b.caps = [this] { return on_gui_thread<QMap<QString, QVariant>>([this] { return sapi_caps(); }); };
    b.version = [this] { return sapi_version(); };
    // The network operations run on the script's thread with network objects of their own and
    // give up when the runtime is stopped; a time-out or a refused size ends the script with
    // an error.
    const auto stopping = [this] { return host_.lua().stop_requested(); };
    b.download_file = [this, stopping](const QUrl& url, const QString& path) {
        const fetch_result got = fetch(url, nullptr, stopping);
        if (got.refused()) {
            throw got.error;
        }
        const QString failure = store_download(got, path);
        if (!failure.isEmpty()) {
            log(failure);
        }
        return failure.isEmpty();
    };
    b.url_text = [this, stopping](const QUrl& url) {
        const fetch_result got = fetch(url, nullptr, stopping);
        if (got.refused()) {
            throw got.error;
        }
        return QString::fromUtf8(got.body);
    };
    b.pack_list = [this] { return on_gui_thread<QStringList>([this] { return sapi_pack_list(); }); };
    b.devices_scan = [this, stopping] {
        return on_gui_thread<std::uint64_t>([this, stopping] { return scan_devices(stopping); });
    };
    b.devices_import = [this](const QString& path) {
        return on_gui_thread<std::uint64_t>([this, path] { return sapi_devices_import(path); });
    };
    b.devices_export = [this](const QString& path, bool quiet) {
        return on_gui_thread<std::uint64_t>([this, path, quiet] { return sapi_devices_export(path, quiet); });
    };
    return b;
}

void sapi::sapi_output_raw(const QString& html, bool replace_last)
{
    if (window_mode()) {
        host_.console_print(html, replace_last);
    }
}

void sapi::sapi_output_done()
{
    sapi_output_raw(QStringLiteral("<div style='color: gray; font-style: italic;'>%1</div>").arg(tr("Done")), false);
}

// Text from scripts, devices and the network is shown as rich text: it is escaped, so it can
// neither inject markup nor links into the console.
void sapi::sapi_output_error(const QString& text, bool replace_last)
{
    if (window_mode()) {
        host_.console_print_error(text.toHtmlEscaped(), replace_last);
    }
}

void sapi::sapi_output(const QString& text, bool replace_last)
{
    sapi_output_raw(QStringLiteral("<div>%1</div>").arg(text.toHtmlEscaped()), replace_last);
}

void sapi::sapi_run_lua(int mode, const QString& text)
{
    run_lua(mode, text, nullptr);
}

bool sapi::run_lua(int mode, const QString& text, QString* failure)
{
    const auto refuse = [&](const QString& message, const QString& cause) {
        sapi_output_error(message, false);
        if (failure != nullptr) {
            *failure = cause.isEmpty() ? message : message + QStringLiteral(": ") + cause;
        }
        return false;
    };
    lua_runtime* lua = &host_.lua();
    if (!lua->is_initialized()) {
        return refuse(tr("Runtime is not initialized"), QString());
    }
    const bool file = mode == 0;
    // A chunk that still runs keeps the state: loading now would use it from two threads.
    if (lua->is_running()) {
        return refuse((file ? tr("Unable to run Lua script %1") : tr("Unable to run Lua code %1")).arg(text),
                      tr("another script is still running"));
    }
    sapi_output(tr("Runtime initialized"), false);
    if (!(file ? lua->load_file(text) : lua->load_string(text))) {
        return refuse((file ? tr("Unable to load Lua script %1") : tr("Unable to load Lua code %1")).arg(text),
                      lua->load_error());
    }
    sapi_output(file ? tr("Script loaded") : tr("Code loaded"), true);
    if (!lua->start()) {
        return refuse((file ? tr("Unable to run Lua script %1") : tr("Unable to run Lua code %1")).arg(text),
                      lua->is_running() ? tr("another script is still running") : QString());
    }
    if (window_mode()) {
        host_.console_wait([lua] { return lua->is_running(); },
                           file ? tr("Script is executing...") : tr("Code is executing..."), true,
                           scripting::animation::spinning);
        // A chunk whose wait was ended is being stopped, not done.
        if (!waits_ended_)
            sapi_output_done();
    }
    return true;
}

void sapi::poll_while(const std::function<bool()>& condition) const
{
    while (!waits_ended_ && condition()) {
        QThread::msleep(10);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
}

void sapi::sapi_wait(const std::function<bool()>& condition)
{
    poll_while(condition);
}

void sapi::end_waits()
{
    waits_ended_ = true;
    if (sleeping_ != nullptr)
        sleeping_->quit();
}

int sapi::sleep_milliseconds(float seconds)
{
    // NaN, negative and huge values must not reach the int conversion. Bounded in double: the
    // float next to the largest int is 2^31, which an int cannot hold.
    if (!(seconds > 0.0F))
        return 0;
    return static_cast<int>(std::min(1000.0 * double(seconds), double(std::numeric_limits<int>::max())));
}

void sapi::sapi_sleep(float seconds)
{
    const int ms = sleep_milliseconds(seconds);
    if (waits_ended_)
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    // A sleep inside a sleep (a command run from the event loop of another) keeps the outer one.
    QEventLoop* const outer = std::exchange(sleeping_, &loop);
    loop.exec();
    sleeping_ = outer;
    if (waits_ended_ && outer != nullptr)
        outer->quit();
}

QVariant sapi::sapi_settings_get(const QString& key, const QVariant& fallback)
{
    return host_.settings().value(key, fallback);
}

void sapi::sapi_settings_set(const QString& key, const QVariant& value)
{
    host_.settings().setValue(key, value);
}

QMap<QString, QVariant> sapi::sapi_caps()
{
    return capabilities();
}

QString sapi::sapi_version()
{
    return version_text();
}
