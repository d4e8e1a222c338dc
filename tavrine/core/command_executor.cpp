/*
 * Takes the console commands that the command processor hands over from its own thread and runs
 * them one at a time on this object's thread. A built-in command is looked up by its number in one
 * static table of handler members and its result goes back to the processor; a plug-in's command
 * goes to the plug-in that owns it. Text for the user is rich text and goes to the front end when
 * there is one, otherwise as plain text to the log's output outside window mode. Handlers print
 * and fail through small helpers that stay silent unless the command was run in plain mode.
 * Destruction follows a fixed order, because the processor's and the Lua script's threads may
 * still be at work when it begins.
 */
#include "core/command_executor.h"

#include "core/command_target.h"
#include "core/core_constants.h"
#include "core/front_end.h"
#include "model/log/log_sources.h"
#include "model/log/outside_text.h"
#include "scripting/autorun.h"
#include "scripting/cmddb.h"
#include "scripting/commands.h"
#include "scripting/event_handler.h"
#include "scripting/lua_runtime.h"
#include "scripting/plugin_interface.h"
#include "scripting/plugin_loader.h"
#include "scripting/sapi.h"

#include <QRegularExpression>
#include <QSet>

using scripting::commands;

// The message of the failed result given back for a built-in command number that has no entry in
// the command table.
const QString command_executor::dummy_result = QStringLiteral("FIXME: dummy result");

// Builds the command database, the scripting objects and the processor, then connects the
// processor's signals to this object. The processor must exist before its handler is registered
// and its signals are connected.
command_executor::command_executor(const command_target& target, const menu_choices& menus)
    : QObject(nullptr), event::listener(QStringLiteral("core")), target_(target), menus_(menus)
{
    // Qt can carry a type of the program's own in a queued signal only once it is registered, so
    // this comes before any connection is made.
    qRegisterMetaType<scripting::commands>("scripting::commands");
    scripting::cmddb::build();
    make_scripting_objects();
    processor_ = std::make_unique<cmd_processor>();
    // The first pattern matches a dollar sign and an opening brace, a second dollar sign, a name
    // of word characters, slashes or bars, and a closing brace: from ${$a/b} it captures a/b. The
    // second pattern matches a slash.
    processor_->register_var_handler({QStringLiteral("\\$\\{\\$([\\w|\\/]+)\\}"), QStringLiteral("\\/"),
                                      [this](const QStringList& parts) { return resolve_variable(parts); }});
    // Blocking, so that the processor's thread waits until the slot has returned: the command's
    // result is then stored before the next line runs. Emitting this signal on the executor's own
    // thread would deadlock, and this thread must keep delivering events while the processor
    // waits.
    connect(processor_.get(), &cmd_processor::command, this, &command_executor::on_cmd_processor_command,
            Qt::BlockingQueuedConnection);
    // This and the connections below are of Qt's automatic kind: emitted from the processor's
    // thread they are queued, and the processor goes on without waiting for them.
    connect(processor_.get(), &cmd_processor::output, this, &command_executor::on_cmd_processor_output);
    connect(processor_.get(), &cmd_processor::parse_error, this, &command_executor::on_cmd_processor_parse_error);
    connect(processor_.get(), &cmd_processor::queue_stopped, this, &command_executor::on_cmd_processor_queue_stopped);
    connect(processor_.get(), &cmd_processor::macro_playback_started, this,
            &command_executor::on_cmd_processor_macro_playback_started);
    connect(processor_.get(), &cmd_processor::macro_playback_stopped, this,
            &command_executor::on_cmd_processor_macro_playback_stopped);
    connect(processor_.get(), &cmd_processor::macro_recording_started, this,
            &command_executor::on_cmd_processor_macro_recording_started);
    connect(processor_.get(), &cmd_processor::macro_recording_stopped, this,
            &command_executor::on_cmd_processor_macro_recording_stopped);
    autorun_ = std::make_unique<scripting::autorun>([this](const QString& path) { return run_script_file(path); });
}

// Takes the parts down by hand, since each step relies on what is still alive: first the
// processor's thread ends, then events stop, then the Lua script, and only then are the objects
// these used freed.
command_executor::~command_executor()
{
    // Everything the processor's thread may reach stays alive until it has ended: its command
    // under way ends, and a hand-off it still makes to this thread is delivered and refused.
    stopping_ = true;
    // Ends the processor's work but keeps the object, which is freed last, after the Lua runtime
    // and the scripting interface.
    processor_->shutdown();
    // No event may reach the handler once it goes; the one it dispatches ends first.
    subscribe({}, nullptr);
    events_.reset();
    // A script that does not stop in time is left running (it is blocked in a read): its
    // runtime must then outlive everything its thread may still touch, so it is never freed.
    if (!lua_->stop(lua_stop_wait_ms)) {
        target_.log.log_line(core_constants::lua_prefix,
                             tr("The Lua script did not stop within %1 ms; it is left behind").arg(lua_stop_wait_ms),
                             {log_sources::lua, log_sources::scripting});
        // Gives up ownership without running the destructor, so the reset that follows finds a
        // null pointer and does nothing.
        static_cast<void>(lua_.release());
    }
    lua_.reset();
    api_.reset();
    processor_.reset();
}

// Maps a built-in command's number to the member that carries it out. The table is filled on the
// first call and only read afterwards; C++ makes that first filling safe between threads. A new
// command needs its line here, or running it yields the dummy result; one that works on the window
// also belongs in window_only.
const QMap<quint64, command_executor::command_fn>& command_executor::command_table()
{
    static const QMap<quint64, command_fn> table = [] {
        // Turns the enumerator into the number that a cmd_id carries, so the keys match the
        // command.value looked up later. Inserting the same key twice would silently keep only the
        // later handler.
        const auto v = [](commands c) { return scripting::cmd_id::value_of(static_cast<int>(c)); };
        QMap<quint64, command_fn> t;
        t.insert(v(commands::add_device), &command_executor::cmd_add_device);
        t.insert(v(commands::export_devices), &command_executor::cmd_export_devices);
        t.insert(v(commands::import_devices), &command_executor::cmd_import_devices);
        t.insert(v(commands::add_task), &command_executor::cmd_add_task);
        t.insert(v(commands::change_device_ip), &command_executor::cmd_change_device_ip);
        t.insert(v(commands::clear_devices), &command_executor::cmd_clear_devices);
        t.insert(v(commands::dump_task), &command_executor::cmd_dump_task);
        t.insert(v(commands::limit_tasks), &command_executor::cmd_limit_tasks);
        t.insert(v(commands::list_tasks), &command_executor::cmd_list_tasks);
        t.insert(v(commands::reset_device_configuration), &command_executor::cmd_reset_device_configuration);
        t.insert(v(commands::run_task), &command_executor::cmd_run_task);
        t.insert(v(commands::scan_devices), &command_executor::cmd_scan_devices);

        t.insert(v(commands::check_devices), &command_executor::cmd_check_devices);
        t.insert(v(commands::fix_devices), &command_executor::cmd_fix_devices);
        t.insert(v(commands::apply_pack), &command_executor::cmd_apply_pack);
        t.insert(v(commands::describe_pack), &command_executor::cmd_describe_pack);
        t.insert(v(commands::list_packs), &command_executor::cmd_list_packs);
        t.insert(v(commands::assign_addresses), &command_executor::cmd_assign_addresses);
        t.insert(v(commands::register_devices), &command_executor::cmd_register_devices);

        t.insert(v(commands::aliases), &command_executor::cmd_aliases);
        t.insert(v(commands::vars), &command_executor::cmd_vars);
        t.insert(v(commands::delete_variable), &command_executor::cmd_delete_variable);
        t.insert(v(commands::remove_alias), &command_executor::cmd_remove_alias);
        t.insert(v(commands::macro_list), &command_executor::cmd_macro_list);
        t.insert(v(commands::macro_show), &command_executor::cmd_macro_show);
        t.insert(v(commands::macro_delete), &command_executor::cmd_macro_delete);
        t.insert(v(commands::print), &command_executor::cmd_print);
        t.insert(v(commands::log), &command_executor::cmd_log);

        t.insert(v(commands::settings_get), &command_executor::cmd_settings_get);
        t.insert(v(commands::settings_set), &command_executor::cmd_settings_set);
        t.insert(v(commands::clear), &command_executor::cmd_clear);
        t.insert(v(commands::clear_log), &command_executor::cmd_clear_log);
        t.insert(v(commands::console_mono_font), &command_executor::cmd_console_mono_font);
        t.insert(v(commands::toggle_log_display), &command_executor::cmd_toggle_log_display);
        t.insert(v(commands::toggle_menu), &command_executor::cmd_toggle_menu);
        t.insert(v(commands::display_columns), &command_executor::cmd_display_columns);
        t.insert(v(commands::reset_columns), &command_executor::cmd_reset_columns);
        t.insert(v(commands::log_filters), &command_executor::cmd_log_filters);
        t.insert(v(commands::set_log_filters), &command_executor::cmd_set_log_filters);
        t.insert(v(commands::toolbar), &command_executor::cmd_toolbar);
        t.insert(v(commands::play_video), &command_executor::cmd_play_video);
        t.insert(v(commands::view_image), &command_executor::cmd_view_image);

        t.insert(v(commands::list_plugins), &command_executor::cmd_list_plugins);
        t.insert(v(commands::plugin_load), &command_executor::cmd_plugin_load);
        t.insert(v(commands::plugin_unload), &command_executor::cmd_plugin_unload);
        t.insert(v(commands::run_lua_script), &command_executor::cmd_run_lua_script);
        t.insert(v(commands::runline_lua_script), &command_executor::cmd_runline_lua_script);
        t.insert(v(commands::attach_event), &command_executor::cmd_attach_event);
        t.insert(v(commands::detach_event), &command_executor::cmd_detach_event);
        t.insert(v(commands::list_attached_events), &command_executor::cmd_list_attached_events);
        t.insert(v(commands::download_file), &command_executor::cmd_download_file);
        t.insert(v(commands::network_get), &command_executor::cmd_network_get);
        t.insert(v(commands::network_post), &command_executor::cmd_network_post);
        t.insert(v(commands::url_contents), &command_executor::cmd_url_contents);
        t.insert(v(commands::notify_beep), &command_executor::cmd_notify_beep);
        t.insert(v(commands::notify_sound), &command_executor::cmd_notify_sound);

        t.insert(v(commands::caps), &command_executor::cmd_caps);
        t.insert(v(commands::version), &command_executor::cmd_version);
        t.insert(v(commands::disable_client), &command_executor::cmd_disable_client);
        t.insert(v(commands::enable_client), &command_executor::cmd_enable_client);
        t.insert(v(commands::exit), &command_executor::cmd_exit);
        t.insert(v(commands::sleep), &command_executor::cmd_sleep);
        return t;
    }();
    return table;
}

// Tells whether a built-in number has a handler. It asks the same table that execution uses, so
// the two cannot disagree.
bool command_executor::has_case(quint64 value)
{
    return command_table().contains(value);
}

// Tells whether a command is refused when there is no front end. The check is made before the
// handler is called, so a command missing from this set reaches its handler in batch mode too.
bool command_executor::window_only(quint64 value)
{
    static const QSet<quint64> commands_of_windows = [] {
        QSet<quint64> s;
        for (const commands c :
             {commands::clear, commands::clear_log, commands::console_mono_font, commands::toggle_log_display,
              commands::toggle_menu, commands::display_columns, commands::reset_columns, commands::log_filters,
              commands::set_log_filters, commands::toolbar, commands::play_video, commands::view_image})
            s.insert(scripting::cmd_id::value_of(static_cast<int>(c)));
        return s;
    }();
    return commands_of_windows.contains(value);
}

// Runs one command while the processor's thread is held waiting by the blocking connection, so a
// slow handler holds up the processor as well. Returning early still releases the processor; it
// merely leaves the last result as it was.
void command_executor::on_cmd_processor_command(const QUuid& ident, uint command_n, size_t commands_total,
                                                const QString& line, const scripting::cmd_id& command,
                                                const QStringList& args, const param_list& params,
                                                cmd_processor::execution_mode mode)
{
    // Once the program is to end nothing more runs: what the processor still hands over after
    // an "exit", or while the executor goes, is dropped.
    if (stopping_ || scripts_stopped_ || exit_requested_)
        return;
    // The line is echoed only if it is not a quiet one, echo is on and the mode is plain; the
    // display of what is executing is told of every command.
    if (front_end* w = windows()) {
        if (!cmd_processor::is_quiet_line(line) && processor_->echo_enabled() && mode == cmd_processor::plain)
            w->console_echo_input(line);
        w->console_show_executing(ident, command_n, commands_total, line);
    }
    if (!command.is_builtin()) {
        // A plug-in's command goes to its plug-in and stores no result.
        plugins::plugin_interface* p = plugins_->instance(command.owner);
        // The null check comes first: a command whose owner has no instance is dropped without a
        // message. The owner's name is escaped because print takes rich text.
        if (p != nullptr && !p->execute(command, args, params))
            print(QStringLiteral("Plugin %1 failed to execute command %2")
                      .arg(command.owner.toHtmlEscaped(), QString::number(command.value)));
        return;
    }
    // Stored before this slot returns, and so before the processor's thread wakes and can read it.
    processor_->set_last_result(
        execute_processor_command(ident, command_n, commands_total, line, command, args, params, mode));
}

// Finds the handler by number and calls it with the arguments, parameters and mode bundled in one
// call object. The unnamed parameters are not used here.
command_executor::result command_executor::execute_processor_command(const QUuid&, uint, size_t, const QString&,
                                                                     const scripting::cmd_id& command,
                                                                     const QStringList& args, const param_list& params,
                                                                     cmd_processor::execution_mode mode)
{
    // For a key that is not in the map, value gives a null member pointer; calling through it
    // would be undefined, hence the check that follows.
    const command_fn fn = command_table().value(command.value);
    if (fn == nullptr)
        return {false, dummy_result};
    // Set before the window check, because the refusal reads it to name the command.
    current_command_ = command.value;
    const call c{args, params, mode};
    if (window_only(command.value) && windows() == nullptr)
        return refuse_without_windows(c);
    return (this->*fn)(c);
}

void command_executor::on_cmd_processor_output(const QString& message)
{
    // Rich text already: the processor escapes what came from outside.
    print(QStringLiteral("<div style='font-style: italic; color: green;'>%1</div>").arg(message));
}

void command_executor::on_cmd_processor_parse_error(const QUuid& ident, const QString& message)
{
    // The console keeps the lines typed into it; a line from elsewhere is unknown there.
    const front_end* w = windows();
    const QString typed = w != nullptr ? w->console_input_line(ident) : QString();
    // Both texts are escaped, as print takes rich text. They are filled in by one arg call with
    // two values, which replaces in a single pass: a %2 typed by the user stays as typed instead
    // of being replaced by the message.
    print(tr("Line %1, error \"%2\"").arg(typed.toHtmlEscaped(), message.toHtmlEscaped()));
}

void command_executor::print(const QString& html)
{
    console_print(html, false);
}

// Every text goes out through the signal first, as rich text, whatever the mode. After that it
// goes to the front end if there is one, or else, outside window mode, to the log's output as
// plain text with a line break. Only the front end heeds replace_last; elsewhere the text is
// always added.
void command_executor::console_print(const QString& html, bool replace_last)
{
    emit console_output(html);
    if (front_end* w = windows()) {
        w->console_print(html, replace_last);
        return;
    }
    // Behind the log lines already logged: they reach standard output through the same writer.
    if (!target_.output.is_window_mode())
        target_.log.write_output((plain_text(html) + QLatin1Char('\n')).toUtf8());
}

// Turns the console's rich text into lines for standard output. The order matters: split at the
// breaks, remove the tags, decode the entities, escape the control characters, and join the lines
// last so that their line breaks are not escaped themselves.
QString command_executor::plain_text(const QString& html)
{
    // Takes in one newline after the break as well; left at the start of the next piece, it would
    // be shown as an escaped control character.
    static const QRegularExpression br(QStringLiteral("<br\\s*/?>\\n?"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // Only the markup's line breaks break the line: a device's text inside it is shown with its
    // control characters escaped, so that it can neither forge a line nor drive the terminal.
    QStringList lines = html.split(br);
    for (QString& text : lines) {
        // Before the entities are decoded: a bracket that was escaped as text is still an entity
        // here, so it is not mistaken for a tag and removed.
        text.remove(tag);
        // The ampersand is decoded last, so that nothing is decoded twice. A user's literal &lt;
        // arrives escaped as &amp;lt; and matches none of the earlier steps, then comes out as
        // &lt; again; with the ampersand first it would end up as a bare bracket.
        text.replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&#39;"), QLatin1String("'"))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
        text = log_text::escape_controls(text);
    }
    return lines.join(QLatin1Char('\n'));
}

// Prints a handler's text as a block of its own, in plain mode only; in other modes the text is
// dropped. The text is put in as it is, so the caller must already have escaped whatever is not
// markup.
void command_executor::line(const call& c, const QString& html)
{
    if (c.mode == cmd_processor::plain)
        print(QStringLiteral("<div>%1</div>").arg(html));
}

// The same without the enclosing block, for text that brings its own markup or needs none.
void command_executor::raw(const call& c, const QString& html)
{
    if (c.mode == cmd_processor::plain)
        print(html);
}

// Ends a handler with a failure. The message is plain text: it is escaped only for the console,
// while the result carries it unescaped. For a<b, the console gets the bracket as an entity and
// the result keeps a<b. Outside plain mode nothing is printed and the result alone tells of the
// failure.
command_executor::result command_executor::fail(const call& c, const QString& message)
{
    raw(c, message.toHtmlEscaped());
    return {false, message};
}

// Relies on current_command_, which execute_processor_command sets just before; the handler is not
// called, and the caller gets an ordinary failed result that names the command.
command_executor::result command_executor::refuse_without_windows(const call& c)
{
    return fail(c,
                tr("%1 needs the program's window, which batch mode does not have")
                    .arg(scripting::cmddb::name_of(scripting::cmd_id(current_command_))));
}
