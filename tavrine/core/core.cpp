#include "core/core.h"

#include "core/command_executor.h"
#include "core/flow_runner.h"
#include "core/menus.h"
#include "core/service_link.h"
#include "core/start_up.h"
#include "core/window_commands.h"

#include "core/core_constants.h"
#include "core/front_end.h"
#include "model/log/log_sources.h"
#include "model/log/blackbox.h"
#include "model/log/log_history.h"
#include "model/log/outside_text.h"
#include "model/packs/pack.h"
#include "model/program/capabilities.h"
#include "model/program/languages.h"
#include "model/program/program_folders.h"
#include "scripting/actions_db.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

void register_meta_types()
{
    static const bool registered = [] {
        qRegisterMetaType<device>("device");
        qRegisterMetaType<model_structures::device_list>("device_list");
        qRegisterMetaType<mac>("mac");
        qRegisterMetaType<sdk::parameters>("parameters");
        qRegisterMetaType<sdk::prototype::flash_progress_type>("sdk::prototype::flash_progress_type");
        qRegisterMetaType<int>("signed int");
        qRegisterMetaType<size_t>("size_t");
        qRegisterMetaType<uint8_t>("uint8_t");
        qRegisterMetaType<backend_ptr>("backend_ptr");
        return true;
    }();
    (void)registered;
}

}  // namespace

core::core(const QString& identity, const program_folders& folders, installation_data installation)
    : QObject(nullptr), loggable("core")
{
    register_meta_types();
    history_ = std::make_unique<log_history>();
    fill_language_names({QStringLiteral("en_US"), QStringLiteral("ru_RU")});
    runner_ = std::make_unique<flow_runner>(static_cast<flow_host&>(*this));
    service_ = std::make_unique<service_link>(*runner_, installation.id);
    runner_->use_service(*service_);

    start_ = std::make_unique<start_up>(static_cast<start_host&>(*this), *service_, identity, folders,
                                        std::move(installation));
    settings_ = &start_->settings();

    const QString session_log = start_->folders().data_file_path(QStringLiteral("blackbox.log"));
    std::shared_ptr<blackbox> box = make_blackbox(session_log.toStdString());
    box->set_quiet(1);
    box->set_writer(log_writer_);
    if (!box->open()) {
        // Nothing else would tell: the log itself is what is missing.
        const QByteArray cause =
            session_log.isEmpty() ? QByteArrayLiteral("no folder for data is known") : QByteArray(std::strerror(errno));
        std::fprintf(stderr, "tavrine: no session log is written: cannot open %s: %s\n",
                     QFile::encodeName(session_log).constData(), cause.constData());
    }
    attach_blackbox(box);

    log_line(core_constants::core_prefix,
             tr("Version: %1, %2, capabilities: %3").arg(version_text(), platform_text(), capabilities_text(false)),
             log_sources::core_tags);

    service_->service_client().inherit_blackbox(*this);
    runner_->device_scanner().inherit_blackbox(*this);
    start_->self_updater().inherit_blackbox(*this);

    quick_actions_ = std::make_unique<scripting::actions_db>(start_->folders());
    commands_ = std::make_unique<command_executor>(*this);
    // The executor's event handler plays the macros attached to the core's events.
    connect(this, &core::event_raised, commands_.get(),
            [executor = commands_.get()](const QString& name, const QStringList& args) {
                executor->raise_event(name, args);
            });
    menus_ = std::make_unique<core_menus>(*this);
    window_commands_ = std::make_unique<window_commands>(*this);
    // Last, as the language reaches the command table and the plug-ins.
    commands_->retranslate(ui_language());
}

core::~core()
{
    // Commands run on the core's objects; the processor ends first.
    commands_.reset();
    start_->end_self_update();
}

const program_folders& core::folders() const
{
    return start_->folders();
}

void core::set_language(const QString& locale)
{
    install_translators(locale);
    commands_->retranslate(locale);
}

void core::request_exit()
{
    exit_requested_ = true;
    QCoreApplication::exit(0);
}

void core::raise_event(const QString& name, const QStringList& args)
{
    emit event_raised(name, args);
}

bool core::operate(operation_mode mode, bool offline, front_end* windows)
{
    mode_ = mode;
    front_ = mode == window_mode ? windows : nullptr;
    return start_->run(front_, mode_ == batch_mode, offline);
}

void core::open_device_table()
{
    runner_->open_device_table();
    connect(runner_->table_model(), &main_model::selection_changed, window_commands_.get(),
            &window_commands::on_window_model_selection_changed);
}

void core::session_log_line(const QString& source, const QString& text)
{
    if (blackbox_)
        blackbox_->write(name_, log_level::plain, "%s",
                         log_text::escape_controls(source + QStringLiteral(": ") + text).toUtf8().constData());
}

void core::log_line(const QString& source, const QString& text, const QStringList& tags)
{
    QMutexLocker guard(&log_mutex_);
    // Joined, not substituted: a "%2" inside a device's text must reach the log as it is. Its
    // control characters must not: a line break or a terminal command in a device's text could
    // forge a line or drive the terminal.
    const QString record = log_text::escape_controls(source + QStringLiteral(": ") + text);
    // The zone is looked up once a second, not on every line: the line shows whole seconds.
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    if (second != log_second_) {
        log_second_ = second;
        log_time_text_ = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("dd.MM.yyyy, hh:mm:ss"));
    }
    const QString line = log_time_text_ + QStringLiteral(" | ") + record;
    // Handed to the writer under the mutex, so standard output and the session log get the
    // lines in the order they were logged, without the logging thread waiting for either.
    QByteArray utf8 = line.toUtf8();
    utf8.append('\n');
    log_writer_->write(stdout, utf8.toStdString(), false);
    if (blackbox_)
        blackbox_->write(name_, log_level::plain, "%s", record.toUtf8().constData());
    if (QThread::currentThread() == thread()) {
        history_->append(line, tags);
        return;
    }
    // The history's views are widgets: they hear of lines from other threads on the GUI thread.
    QMetaObject::invokeMethod(
        this,
        [this, line, tags] {
            QMutexLocker later(&log_mutex_);
            history_->append(line, tags);
        },
        Qt::QueuedConnection);
}

void core::write_output(const QByteArray& text)
{
    QMutexLocker guard(&log_mutex_);
    log_writer_->write(stdout, text.toStdString(), false);
}

void core::set_client_disabled(bool disabled, const QString& cause)
{
    service_->service_client().set_disabled(disabled, cause);
    if (front_)
        front_->set_offline(disabled);
}

const client::client& core::service_client() const
{
    return service_->service_client();
}

void core::run_over(bool some_failed)
{
    if (mode_ == batch_mode)
        QCoreApplication::exit(some_failed ? exit_some_failed : 0);
}

core::task_file_import core::import_task_file(const QString& file)
{
    return runner_->import_task_file(file);
}

void core::launch(bool no_add, bool fetch_only, bool force_update, bool one_run, quint32 limit, QStringList idents)
{
    runner_->launch(no_add, fetch_only, force_update, one_run, limit, std::move(idents));
}

void core::run_list(bool no_add, run_mode mode, const QStringList& idents, bool one_run, quint32 limit)
{
    runner_->run_list(no_add, mode, idents, one_run, limit);
}

void core::stop_run(const QString& reason)
{
    // A script would otherwise go on starting devices, or hold the start-up until its end.
    commands_->stop_scripts();
    runner_->stop_run(reason);
}

const QList<core::undone_device>& core::undone_devices() const
{
    return runner_->undone_devices();
}

void core::apply_settings()
{
    if (front_)
        front_->rebuild_script_toolbar();
    runner_->apply_settings();
}

void core::add_task_element(const task_element& e)
{
    runner_->add_task_element(e);
}

void core::add_task(const QString& ident, const tasks::task& t)
{
    runner_->add_task(ident, t);
}

void core::add_task_to_selected(const QString& type, const QMap<QString, QVariant>& params,
                                const std::function<tasks::task(const QString&, const tasks::task&)>& follow_up,
                                bool hold)
{
    runner_->add_task_to_selected(type, params, follow_up, hold);
}

QStringList core::selected_idents() const
{
    return runner_->selected_idents();
}

bool core::clear_devices()
{
    return runner_->clear_devices();
}

void core::start_scan(bool counted, quint64 count)
{
    runner_->start_scan(counted, count);
}

bool core::load_pack(std::shared_ptr<firmware_pack::pack>& pack, const QString& path)
{
    pack = service_->load_pack(path);
    return pack && pack->error() == 0;
}

model_structures::device_list core::pack_targets(const firmware_pack::pack& pack, bool only_with_flow) const
{
    return runner_->pack_targets(pack, only_with_flow);
}

bool core::apply_firmware_pack(const firmware_pack::pack& pack, const model_structures::device_list& targets)
{
    return runner_->apply_firmware_pack(pack, targets);
}

tasks::manager& core::task_manager()
{
    return runner_->task_manager();
}

const core::behaviour& core::behaviour_settings() const
{
    return runner_->behaviour_settings();
}

int core::failed_flows() const
{
    return runner_->failed_flows();
}

::scanner& core::device_scanner()
{
    return runner_->device_scanner();
}

bool core::scan_finished() const
{
    return runner_->scan_finished();
}

main_model_filter& core::device_table()
{
    return runner_->device_table();
}

main_model* core::table_model()
{
    return runner_->table_model();
}

QHostAddress core::address_value(const QVariant& v)
{
    return flow_runner::address_value(v);
}
