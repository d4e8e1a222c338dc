// The scripting objects the executor holds for the core (plug-in loader, event handler,
// scripting API, Lua runtime), the console the API prints to, and their reports.
#include "core/command_executor.h"
#include "core/core.h"
#include "core/core_constants.h"
#include "model/log/log_sources.h"
#include "model/program/languages.h"
#include "model/program/program_folders.h"
#include "scripting/cmddb.h"
#include "scripting/event_handler.h"
#include "scripting/lua_runtime.h"
#include "scripting/plugin_interface.h"
#include "scripting/plugin_loader.h"
#include "scripting/sapi.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

void command_executor::make_scripting_objects()
{
    plugins_ = std::make_unique<plugins::loader>();
    connect(plugins_.get(), &plugins::loader::message, this, &command_executor::on_plugin_loader_message);

    events_ = std::make_unique<event::handler>();
    subscribe({QStringLiteral("task_done"), QStringLiteral("tasks_done"), QStringLiteral("scanner_done")}, events_.get());
    connect(&core_, &core::event_raised, this,
            [this](const QString& name, const QStringList& args) { raise_event(name, args); });
    events_->launch();

    lua_ = std::make_unique<lua_runtime>();
    connect(lua_.get(), &lua_runtime::log, this, &command_executor::on_lua_runtime_log);
    connect(lua_.get(), &lua_runtime::error, this, &command_executor::on_lua_runtime_error);

    sapi::collaborators objects;
    objects.scan_finished = core_.scan_idle_flag();
    objects.lua = lua_.get();
    objects.plugins = plugins_.get();
    objects.encrypt_passwords = &core_.behaviour_settings().encrypt_on_export;
    objects.settings = &core_.settings();
    objects.tasks = &core_.task_manager();
    objects.console = this;
    sapi::core_callbacks callbacks;
    callbacks.window_mode = [this] { return core_.is_window_mode(); };
    callbacks.add_element = [this](const sapi::task_entry& entry) {
        task_element e;
        e.ident = entry.ident;
        e.device = entry.dev;
        e.endpoint = entry.ep;
        core_.add_task_element(e);
    };
    callbacks.pack_files = [](bool without_cache) { return list_pack_files(without_cache, is_portable()); };
    callbacks.log = [this](const QString& source, const QString& text, const QStringList& categories) {
        core_.log_line(source, text, categories);
    };
    callbacks.start_scan = [this](bool counted, std::uint64_t count) { core_.start_scan(counted, count); };
    callbacks.selected_idents = [this] { return core_.selected_idents(); };
    api_ = std::make_unique<sapi>(objects, callbacks, is_portable());
    lua_->bindings.assign(api_->lua_bindings());
    lua_->init();
}

void command_executor::on_event(const QString&, const QStringList&, const QString& type, const QString& value)
{
    if (type != QLatin1String("macro"))
        return;
    if (processor_ && processor_->macros().contains(value)) {
        processor_->macros().play(value);
        return;
    }
    // The console belongs to the GUI thread.
    QMetaObject::invokeMethod(
        this, [this, value] { print(tr("Specified macro %1 does not exists.").arg(value).toHtmlEscaped()); },
        Qt::QueuedConnection);
}

void command_executor::print(const QString& html, bool)
{
    print(html);
}

void command_executor::print_error(const QString& html, bool)
{
    print(QStringLiteral("<div style='color: red;'>%1</div>").arg(html));
}

void command_executor::wait_animated(const std::function<bool()>& condition, const QString&, bool, int)
{
    while (condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(5);
    }
}

void command_executor::print_image(const QUrl&, const std::function<QByteArray(const QUrl&)>&)
{
    // Pictures need the console window.
}

void command_executor::on_plugin_loader_message(const QString& message)
{
    core_.log_line(QStringLiteral("[plugins]"), message, {log_sources::plugins});
}

void command_executor::on_lua_runtime_log(const QString& message)
{
    core_.log_line(core_constants::lua_prefix, tr("Runtime message: %1").arg(message),
                   {log_sources::lua, log_sources::scripting});
    print(QStringLiteral("<div>%1</div>").arg(message.toHtmlEscaped()));
}

void command_executor::on_lua_runtime_error(const QString& message)
{
    core_.log_line(core_constants::lua_prefix, tr("Runtime error: %1").arg(message),
                   {log_sources::lua, log_sources::scripting});
    print(message.toHtmlEscaped());
}

void command_executor::load_plugins()
{
    const int n = plugins_->load_folder(plugins_dir(is_portable()));
    core_.log_line(core_constants::core_prefix, tr("Loaded %1 plugins").arg(n), log_sources::core_tags);
}

void command_executor::start_plugins()
{
    int ready = 0;
    for (const plugins::loader::entry& e : plugins_->list(true)) {
        if (e.status != plugins::loader::loaded)
            continue;
        plugins::plugin_interface* p = plugins_->instance(e.identifier);
        if (p == nullptr) {
            core_.log_line(core_constants::core_prefix, tr("Plugin %1 command integration error").arg(e.identifier),
                           log_sources::core_tags);
            continue;
        }
        p->set_language(ui_language());
        scripting::cmddb::integrate_plugin(p);
        if (p->initialize(api_.get())) {
            plugins_->mark_ready(e.identifier);
            ++ready;
        } else {
            core_.log_line(core_constants::core_prefix, tr("Plugin %1 initialization error").arg(e.identifier),
                           log_sources::core_tags);
        }
    }
    core_.log_line(core_constants::core_prefix, tr("Initialized %1 plugins").arg(ready), log_sources::core_tags);
}
