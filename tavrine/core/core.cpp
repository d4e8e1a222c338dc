#include "core/core.h"

#include "core/command_executor.h"
#include "core/command_target.h"
#include "core/flow_runner.h"
#include "core/menus.h"
#include "core/service_link.h"
#include "core/start_up.h"
#include "core/tool_events.h"
#include "core/tool_log.h"
#include "core/window_commands.h"

#include "core/core_constants.h"
#include "core/front_end.h"
#include "model/log/log_sources.h"
#include "model/program/capabilities.h"
#include "model/program/languages.h"
#include "model/program/program_folders.h"
#include "scripting/actions_db.h"

#include <QCoreApplication>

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

core::core(const QString& identity, const program_folders& folders, installation_data installation) : QObject(nullptr)
{
    register_meta_types();
    log_ = std::make_unique<tool_log>();
    events_ = std::make_unique<tool_events>();
    fill_language_names({QStringLiteral("en_US"), QStringLiteral("ru_RU")});
    // The runner and the link know each other through their interfaces: a line's service round
    // trip runs between the two alone.
    runner_ = std::make_unique<flow_runner>(static_cast<flow_host&>(*this), *log_, *events_);
    service_ = std::make_unique<service_link>(*runner_, installation.id);
    runner_->use_service(*service_);

    start_ = std::make_unique<start_up>(static_cast<start_host&>(*this), *service_, *runner_, *log_, identity, folders,
                                        std::move(installation));
    log_->open_session_log(start_->folders().data_file_path(QStringLiteral("blackbox.log")));

    log_->log_line(
        core_constants::core_prefix,
        tr("Version: %1, %2, capabilities: %3").arg(version_text(), platform_text(), capabilities_text(false)),
        log_sources::core_tags);

    service_->service_client().inherit_blackbox(*log_);
    runner_->device_scanner().inherit_blackbox(*log_);
    start_->self_updater().inherit_blackbox(*log_);

    quick_actions_ = std::make_unique<scripting::actions_db>(start_->folders());
    const command_target parts{*runner_, *runner_, *runner_, *service_, *start_, *log_, *this};
    menus_ = std::make_unique<core_menus>(parts);
    commands_ = std::make_unique<command_executor>(parts, *menus_);
    menus_->use_macros(*commands_);
    // The executor's event handler plays the macros attached to the tool's events.
    connect(events_.get(), &tool_events::raised, commands_.get(),
            [executor = commands_.get()](const QString& name, const QStringList& args) {
                executor->raise_event(name, args);
            });
    window_commands_ = std::make_unique<window_commands>(parts, *commands_, *menus_, *quick_actions_);
    // Last, as the language reaches the command table and the plug-ins.
    commands_->retranslate(ui_language());
}

core::~core()
{
    // Commands run on the core's objects; the processor ends first.
    commands_.reset();
    start_->end_self_update();
    // Quitting does not wait for a locked cache: what was not added is downloaded again.
    if (const int dropped = service_->end_cache_writing())
        log_->log_line(core_constants::core_prefix,
                       tr("Firmware additions to the cache left undone as the program ended: %1. Their firmware is "
                          "downloaded again when needed.")
                           .arg(dropped),
                       log_sources::core_tags);
    start_->save_settings();
}

void core::set_language(const QString& locale)
{
    // Rows that still show their first texts show them in the new language.
    const flow_runner::first_texts before = flow_runner::row_first_texts();
    install_translators(locale);
    runner_->retranslate_rows(before);
    commands_->retranslate(locale);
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

settings_store& core::settings()
{
    return start_->settings();
}

void core::set_client_disabled(bool disabled, const QString& cause)
{
    service_->service_client().set_disabled(disabled, cause);
    if (front_)
        front_->set_offline(disabled);
}

void core::run_over(bool some_failed)
{
    if (mode_ != batch_mode)
        return;
    // The log says how the firmware's addition to the cache ended before the program does.
    const int code = some_failed ? exit_some_failed : 0;
    service_->when_cache_written([code] { QCoreApplication::exit(code); });
}

void core::stop_run(const QString& reason)
{
    // A script would otherwise go on starting devices, or hold the start-up until its end.
    commands_->stop_scripts(reason);
    runner_->stop_run(reason);
}

void core::apply_settings()
{
    if (front_)
        front_->rebuild_script_toolbar();
    runner_->apply_settings();
}
