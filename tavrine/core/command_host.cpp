// The scripting objects the executor holds for the core (plug-in loader, event handler,
// scripting API, Lua runtime), their reports, and the executor as scripting's host.
#include "core/command_executor.h"
#include "core/command_target.h"
#include "core/core_constants.h"
#include "core/front_end.h"
#include "model/log/log_sources.h"
#include "model/program/languages.h"
#include "model/program/program_folders.h"
#include "model/program/settings_store.h"
#include "model/tasks/task_manager.h"
#include "model/tasks/task_variables.h"
#include "scripting/cmddb.h"
#include "scripting/event_handler.h"
#include "scripting/lua_runtime.h"
#include "scripting/plugin_interface.h"
#include "scripting/plugin_loader.h"
#include "scripting/sapi.h"

// Builds the objects in dependency order. The API needs the executor as its host, and the Lua
// runtime needs the API's bindings, so the runtime is created first, bound once the API exists,
// and initialized last. Its log and error signals are connected before init, so reports raised
// during init already have a receiver.
void command_executor::make_scripting_objects()
{
    plugins_ = std::make_unique<plugins::loader>();
    connect(plugins_.get(), &plugins::loader::message, this, &command_executor::on_plugin_loader_message);

    events_ = std::make_unique<event::handler>();
    // "widget_changed" comes from the script toolbar's widgets, whose controller only raises it.
    subscribe({QStringLiteral("task_done"), QStringLiteral("tasks_done"), QStringLiteral("scanner_done"),
               QStringLiteral("widget_changed")},
              events_.get());
    // Launched after the subscription, so the executor is already registered for its four event
    // names when the handler starts.
    events_->launch();

    lua_ = std::make_unique<lua_runtime>();
    connect(lua_.get(), &lua_runtime::log, this, &command_executor::on_lua_runtime_log);
    connect(lua_.get(), &lua_runtime::error, this, &command_executor::on_lua_runtime_error);

    // The API receives the executor itself as its scripting::host, so what scripts ask of the core
    // comes back through the overrides below.
    api_ = std::make_unique<sapi>(*this, target_.settings.portable());
    lua_->bindings.assign(api_->lua_bindings());
    lua_->init();
}

// Only attachments of type "macro" are acted on, with value as the macro's name; the event's own
// name and arguments do not matter here.
void command_executor::on_event(const QString&, const QStringList&, const QString& type, const QString& value)
{
    if (type != QLatin1String("macro"))
        return;
    // Playback is started directly from the handler's thread. An unknown name, or a processor that
    // does not exist, falls through to the message below, whose lambda copies value because it
    // runs after this method has returned.
    if (processor_ && processor_->macros().contains(value)) {
        processor_->macros().play(value);
        return;
    }
    // The console belongs to the GUI thread.
    QMetaObject::invokeMethod(
        this, [this, value] { print(tr("Specified macro %1 does not exists.").arg(value).toHtmlEscaped()); },
        Qt::QueuedConnection);
}

front_end* command_executor::windows() const
{
    return target_.output.windows();
}

bool command_executor::window_mode() const
{
    return target_.output.is_window_mode();
}

settings_store& command_executor::settings()
{
    return target_.settings.settings();
}

bool command_executor::encrypt_passwords_on_export() const
{
    return target_.lines.behaviour_settings().encrypt_on_export;
}

QStringList command_executor::pack_files(bool without_cache) const
{
    return target_.settings.pack_files(without_cache);
}

// Unlike the other host operations, this one may be called off the GUI thread, so it must touch
// nothing here but the log.
void command_executor::log_line(const QString& source, const QString& text, const QStringList& tags)
{
    target_.log.log_line(source, text, tags);
}

void command_executor::add_task_element(const task_element& element)
{
    target_.lines.add_task_element(element);
}

// Only the imported count of the import's outcome is handed back to the caller.
quint64 command_executor::import_task_file(const QString& path)
{
    return target_.runs.import_task_file(path).imported;
}

QStringList command_executor::selected_idents() const
{
    return target_.lines.selected_idents();
}

endpoint command_executor::endpoint_of(const QString& ident) const
{
    // The ident may name a line that is not in the list; the caller then gets a
    // default-constructed endpoint rather than an error.
    const auto l = target_.lines.line_of(ident);
    return l ? tasks::vars::endpoint_of(*l) : endpoint();
}

int command_executor::flow_count() const
{
    return target_.lines.line_count();
}

bool command_executor::tasks_running() const
{
    return target_.runs.running_count() != 0;
}

bool command_executor::clear_devices()
{
    return target_.lines.clear_devices();
}

void command_executor::start_scan(bool counted, quint64 count)
{
    target_.scanning.start_scan(counted, count);
}

bool command_executor::scan_finished() const
{
    return target_.scanning.scan_finished();
}

// The html goes into the red block as it is, so the caller must have escaped any plain text in it.
void command_executor::console_print_error(const QString& html, bool replace_last)
{
    console_print(QStringLiteral("<div style='color: red;'>%1</div>").arg(html), replace_last);
}

// The condition means "keep waiting": the wait goes on while it returns true. Without a front end
// there is nothing to animate, so text, clear and kind are dropped and the API's own wait is used.
void command_executor::console_wait(const std::function<bool()>& condition, const QString& text, bool clear,
                                    scripting::animation kind)
{
    if (front_end* w = windows()) {
        // The console's animated wait ends, as the API's waits do, when the scripts are stopped.
        const sapi& api = *api_;
        // The lambda holds references to the caller's condition and to the API, so it must not be
        // kept after this call. Once stop_scripts has ended the waits it returns false without
        // evaluating the condition, even if that would still be true.
        w->console_wait([&api, &condition] { return !api.waits_ended() && condition(); }, text, clear, kind);
        return;
    }
    api_->sapi_wait(condition);
}

// Without windows nothing is shown, and download is not called either.
void command_executor::console_show_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>& download)
{
    if (front_end* w = windows())
        w->console_show_image(url, download);
}

void command_executor::set_toolbar_visible(const QString& toolbar, bool visible)
{
    if (front_end* w = windows())
        w->set_toolbar_visible(toolbar, visible);
}

void command_executor::create_toolbar_widgets(const QString& toolbar, const QStringList& args,
                                              const QMap<QString, QString>& properties)
{
    if (front_end* w = windows())
        w->create_toolbar_widgets(toolbar, args, properties);
}

void command_executor::remove_toolbar_widget(const QString& toolbar, const QString& id)
{
    if (front_end* w = windows())
        w->remove_toolbar_widget(toolbar, id);
}

void command_executor::update_toolbar_widget(const QString& toolbar, const QString& id,
                                             const QMap<QString, QString>& properties)
{
    if (front_end* w = windows())
        w->update_toolbar_widget(toolbar, id, properties);
}

std::optional<QString> command_executor::toolbar_widget_property(const QString& toolbar, const QString& id,
                                                                 const QString& property) const
{
    // Widgets live on the window's toolbars, which batch mode does not have.
    const front_end* w = windows();
    if (w == nullptr)
        return std::nullopt;
    const front_end::widget_property p = w->toolbar_widget_property(toolbar, id, property);
    // The found flag separates a missing widget or property from an empty value. A property that
    // exists with empty text returns an empty string, which resolve_widget_variable reports as
    // resolved; nullopt leaves the reference unresolved.
    if (!p.found)
        return std::nullopt;
    return p.value;
}

void command_executor::show_status_message(const scripting::status_text& text)
{
    if (front_end* w = windows())
        w->show_status_message(text);
}

void command_executor::show_warning(const QString& title, const QString& text)
{
    if (front_end* w = windows())
        w->show_message(front_end::box::warning, title, text);
}

void command_executor::play_video(const QUrl& url, const QMap<QString, QString>& options)
{
    if (front_end* w = windows())
        w->play_video(url, options);
}

void command_executor::on_cmd_processor_queue_stopped()
{
    if (front_end* w = windows())
        w->console_reset_executing();
}

// Start and stop share one front-end call, told apart by the flag; the stop slot passes an empty
// name. The recording pair below works the same way.
void command_executor::on_cmd_processor_macro_playback_started(const QString& name)
{
    if (front_end* w = windows())
        w->console_show_macro_playback(true, name);
}

void command_executor::on_cmd_processor_macro_playback_stopped()
{
    if (front_end* w = windows())
        w->console_show_macro_playback(false, QString());
}

void command_executor::on_cmd_processor_macro_recording_started(const QString& name)
{
    if (front_end* w = windows())
        w->console_show_macro_recording(true, name);
}

void command_executor::on_cmd_processor_macro_recording_stopped()
{
    if (front_end* w = windows())
        w->console_show_macro_recording(false, QString());
}

// Loader messages go to the log only, while the Lua reports below are printed to the console as
// well.
void command_executor::on_plugin_loader_message(const QString& message)
{
    target_.log.log_line(QStringLiteral("[plugins]"), message, {log_sources::plugins});
}

// The log takes the message as plain text, but print expects rich text, so the console copy is
// escaped; otherwise angle brackets in a script's output would be read as markup.
void command_executor::on_lua_runtime_log(const QString& message)
{
    target_.log.log_line(core_constants::lua_prefix, tr("Runtime message: %1").arg(message),
                         {log_sources::lua, log_sources::scripting});
    print(QStringLiteral("<div>%1</div>").arg(message.toHtmlEscaped()));
}

void command_executor::on_lua_runtime_error(const QString& message)
{
    target_.log.log_line(core_constants::lua_prefix, tr("Runtime error: %1").arg(message),
                         {log_sources::lua, log_sources::scripting});
    print(message.toHtmlEscaped());
}

// This only loads; start_plugins later walks the loader's list, so it must run afterwards for the
// folder's plug-ins to be initialized.
void command_executor::load_plugins()
{
    const int n = plugins_->load_folder(target_.settings.plugins_dir());
    target_.log.log_line(core_constants::core_prefix, tr("Loaded %1 plugins").arg(n), log_sources::core_tags);
}

void command_executor::retranslate(const QString& locale)
{
    // Null selects the built-in commands; the loop then does the same for each plug-in's own.
    scripting::cmddb::retranslate(nullptr);
    for (const plugins::loader::entry& e : plugins_->list(true)) {
        plugins::plugin_interface* p = plugins_->instance(e.identifier);
        // The test here is for a live instance, not for a status as in start_plugins; entries
        // without one have nothing to translate.
        if (p == nullptr)
            continue;
        // The language is set before the command texts are retranslated, so that the plug-in
        // already uses the new one by then.
        p->set_language(locale);
        scripting::cmddb::retranslate(p);
    }
}

void command_executor::start_plugins()
{
    int ready = 0;
    for (const plugins::loader::entry& e : plugins_->list(true)) {
        // Entries in any other state are passed over silently; they are neither initialized nor
        // counted.
        if (e.status != plugins::loader::loaded)
            continue;
        plugins::plugin_interface* p = plugins_->instance(e.identifier);
        if (p == nullptr) {
            target_.log.log_line(core_constants::core_prefix,
                                 tr("Plugin %1 command integration error").arg(e.identifier), log_sources::core_tags);
            continue;
        }
        p->set_language(ui_language());
        scripting::cmddb::integrate_plugin(p);
        scripting::cmddb::retranslate(p);
        // The plug-in's commands are integrated and translated before it is initialized. It gets a
        // plain pointer to the API, which the executor still owns. Only a true result marks it
        // ready.
        if (p->initialize(api_.get())) {
            plugins_->mark_ready(e.identifier);
            ++ready;
        } else {
            target_.log.log_line(core_constants::core_prefix, tr("Plugin %1 initialization error").arg(e.identifier),
                                 log_sources::core_tags);
        }
    }
    // Counts successes only: with three loaded plug-ins, one lacking an instance and one whose
    // initialize returns false, two errors are logged and the total is 1.
    target_.log.log_line(core_constants::core_prefix, tr("Initialized %1 plugins").arg(ready), log_sources::core_tags);
}
