#include "core/core.h"

#include "core/command_executor.h"
#include "core/menus.h"
#include "core/window_commands.h"

#include "core/core_constants.h"
#include "model/log/log_sources.h"
#include "model/log/blackbox.h"
#include "model/log/log_history.h"
#include "model/program/capabilities.h"
#include "model/program/languages.h"
#include "model/program/private_file.h"
#include "model/program/program_folders.h"
#include "model/program/program_version.h"
#include "model/program/settings_defaults.h"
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
    : QObject(nullptr), loggable("core"), identity_(identity), folder_(folder), installation_(std::move(installation))
{
    portable_ = is_portable();
    register_meta_types();
    history_ = std::make_unique<log_history>();
    fill_language_names({QStringLiteral("en_US"), QStringLiteral("ru_RU")});
    connect_members();

    updater_ = std::make_unique<updater>(1, program_version::version_build);
    connect(updater_.get(), &updater::downloaded, this, &core::on_updater_downloaded);
    connect(updater_.get(), &updater::new_update_available, this, &core::on_updater_new_update_available);
    connect(updater_.get(), &updater::warning, this, &core::on_updater_warning);

    // The settings may hold the export key: the file is made its owner's alone before Qt writes
    // it, which keeps the mode of the file it replaces.
    // Installed, the settings are the user's own file; a site-wide one only lends its values.
    const QString settings_path = settings_file_path(core_constants::settings_file, portable_);
    create_private_file(settings_path);
    settings_ = std::make_unique<QSettings>(settings_path, QSettings::IniFormat);
    take_site_defaults(*settings_, site_settings_file_path(core_constants::settings_file, portable_));
    if (settings_->contains(core_constants::keys::language))
        install_translators(settings_->value(core_constants::keys::language).toString());

    const QString session_log = data_file_path(QStringLiteral("blackbox.log"), portable_);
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

    client_.inherit_blackbox(*this);
    scanner_.inherit_blackbox(*this);
    updater_->inherit_blackbox(*this);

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
    updater_->stop();
    updater_.reset();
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
    connect(&client_, &client::client::canceled, this, &core::on_client_canceled);
    connect(&client_, &client::client::confirmed, this, &core::on_client_confirmed);
    connect(&client_, &client::client::failed, this, &core::on_client_failed);
    connect(&client_, &client::client::file_received, this, &core::on_client_file_received);
    connect(&client_, &client::client::update_found, this, &core::on_client_update_found);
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
