#include "core/core.h"

#include "core/command_executor.h"
#include "core/menus.h"
#include "core/service_link.h"
#include "core/start_up.h"
#include "core/window_commands.h"

#include "core/core_constants.h"
#include "core/front_end.h"
#include "model/log/log_sources.h"
#include "model/log/blackbox.h"
#include "model/log/log_history.h"
#include "model/program/capabilities.h"
#include "model/program/languages.h"
#include "model/program/program_folders.h"
#include "model/tasks/task_variables.h"
#include "scripting/actions_db.h"

#include <QCoreApplication>
#include <QFile>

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

core::core(const QString& identity, const QString& folder, installation_data installation)
    : QObject(nullptr), loggable("core")
{
    register_meta_types();
    history_ = std::make_unique<log_history>();
    fill_language_names({QStringLiteral("en_US"), QStringLiteral("ru_RU")});
    service_ = std::make_unique<service_link>(static_cast<service_host&>(*this), installation.id);
    connect_members();

    start_ = std::make_unique<start_up>(static_cast<start_host&>(*this), *service_, identity, folder,
                                        std::move(installation));
    settings_ = &start_->settings();
    ::updater* const self_updater = &start_->self_updater();
    connect(self_updater, &updater::downloaded, this, &core::on_updater_downloaded);
    connect(self_updater, &updater::new_update_available, this, &core::on_updater_new_update_available);
    connect(self_updater, &updater::warning, this, &core::on_updater_warning);

    const QString session_log = data_file_path(QStringLiteral("blackbox.log"), start_->portable());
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
    scanner_.inherit_blackbox(*this);
    self_updater->inherit_blackbox(*this);

    quick_actions_ = std::make_unique<scripting::actions_db>();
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
    filter_.setSourceModel(nullptr);
    model_.reset();
    // Back-ends stop their queue threads in their destructors; drop them while the core's
    // slots still exist, before the lines go with the task manager.
    for (const QString& ident : manager_.flow_idents())
        if (const auto l = manager_.flow(ident))
            l->state().backend.reset();
}

void core::connect_members()
{
    client::client* const service = &service_->service_client();
    connect(service, &client::client::canceled, this, &core::on_client_canceled);
    connect(service, &client::client::confirmed, this, &core::on_client_confirmed);
    connect(service, &client::client::failed, this, &core::on_client_failed);
    connect(service, &client::client::file_received, this, &core::on_client_file_received);
    connect(service, &client::client::update_found, this, &core::on_client_update_found);
    connect(&scanner_, &scanner::device_found, this, &core::on_scanner_device_found);
    connect(&scanner_, &scanner::device_lost, this, &core::on_scanner_device_lost);
    connect(&scanner_, &scanner::done, this, &core::on_scanner_done);
    connect(&manager_, &tasks::manager::flow_started, this, &core::on_task_manager_flow_started);
    connect(&manager_, &tasks::manager::flow_ended, this, &core::on_task_manager_flow_ended);
    connect(&manager_, &tasks::manager::task_running, this, &core::on_task_manager_task_running);
    connect(&manager_, &tasks::manager::flow_waiting, this, [this](const QString& flow, const QString& holder) {
        log_line(flow_label(flow), tr("Waits for %1, which works on the same device").arg(flow_label(holder)),
                 log_sources::task_tags);
    });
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
    model_ = std::make_unique<main_model>();
    filter_.setSourceModel(model_.get());
    connect(model_.get(), &main_model::selection_changed, window_commands_.get(),
            &window_commands::on_window_model_selection_changed);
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

void core::finish_task(const QString& ident)
{
    manager_.task_finished(ident);
}

void core::on_client_canceled(client::queued_data request)
{
    service_->on_canceled(request);
}

void core::on_client_confirmed(QString serial)
{
    service_->on_confirmed(serial);
}

void core::on_client_failed(client::queued_data qd, client::error_codes code, uint descriptive)
{
    service_->on_failed(qd, code, descriptive);
}

void core::on_client_file_received(QString version, QByteArray data)
{
    service_->on_file_received(version, data);
}

void core::on_client_update_found(QString serial, client::update_resp resp)
{
    service_->on_update_found(serial, resp);
}

void core::on_updater_downloaded()
{
    start_->on_updater_downloaded();
}

void core::on_updater_new_update_available(updater::update_info info)
{
    start_->on_updater_new_update_available(info);
}

void core::on_updater_warning(QString title, QString text)
{
    start_->on_updater_warning(title, text);
}
