// The core's side of the command language: it owns the command processor and the scripting
// objects, routes the processor's commands, output and reports, resolves the ${$...} references
// the processor asks about, queues typed lines and script files, runs every built-in command,
// and is scripting's host (scripting::host, command_host.cpp), whose window operations go to
// the core's front end. The commands live in commands_<area>.cpp, one file per family. GUI
// thread, except resolve_variable, which the processor calls on its own thread and which only
// reads, and log_line.
#pragma once

#include "core/command_target.h"
#include "core/macro_player.h"
#include "scripting/actions_db.h"
#include "scripting/cmd_processor.h"
#include "scripting/event_listener.h"
#include "scripting/host.h"
#include "scripting/script_type.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <memory>

class front_end;
class lua_runtime;
class menu_choices;
class sapi;
namespace event {
class handler;
}
namespace plugins {
class loader;
}
namespace scripting {
class autorun;
}
namespace tasks {
class task;
}

class command_executor : public QObject, public event::listener, public scripting::host, public macro_player {
    Q_OBJECT

public:
    using result = cmd_processor::result;

    // The failure result of the paths that print nothing else.
    static const QString dummy_result;

    // How long the program's end waits for a Lua script to stop before it leaves it behind.
    static constexpr int lua_stop_wait_ms = 2000;

    // target: the parts the commands act on; menus: the menus' choices that commands follow.
    command_executor(const command_target& target, const menu_choices& menus);
    // Stops the processor after its command under way (refusing what it still hands over),
    // unsubscribes from the event handler, stops a Lua script (bounded), then frees the rest.
    ~command_executor() override;

    cmd_processor& processor() { return *processor_; }
    sapi& api() { return *api_; }
    event::handler& events() { return *events_; }

    // Start-up: loads the plug-ins folder, then gives each loaded plug-in the language, its
    // commands and the scripting API.
    void load_plugins();
    void start_plugins();
    // The interface language changed (and once at construction): the built-in help texts are
    // translated again, and every loaded plug-in gets the language and retranslates its own.
    void retranslate(const QString& locale);
    // Start-up's "Script autorun": the enabled scripts of the stored list run in order when
    // "Autorun/enabled" is set. In batch mode each runs to its end before the next starts and
    // before start-up goes on; an "exit" among them ends the list.
    void run_autorun();
    // Stops every script for the rest of the process, as the program's end does: a Lua chunk
    // at its next instruction, every wait of a script command at once (its devices, a sleep, a
    // Lua chunk, an answer, a sound), and the command lines still queued are dropped; no script
    // starts any more (a start-up script that waited for its end no longer waits, and the
    // autorun list goes no further). A script under way is said to be stopped, with the reason,
    // in the log and the console. GUI thread.
    void stop_scripts(const QString& reason);

    // The command "exit", and the window's Quit: the event loop ends with code 0. Asked before
    // the loop runs (by a start-up script, or while a command of one holds the start-up), it is
    // remembered, and main does not go on to the run or the window's loop.
    void request_exit();
    bool exit_requested() const { return exit_requested_; }

    void play_macro_of(const QString& variable, const QString& missing_text) override;
    // Writes the selected lines to the task file as the scripting API does; 0 when nothing was
    // written (the API has said why).
    std::uint64_t export_selected(const QString& file);

    // Plays the macro attached to an event; the event handler's thread.
    void on_event(const QString& name, const QStringList& args, const QString& type, const QString& value) override;

    // Scripting's host (command_host.cpp). The console and window operations go to the front
    // end; without one, console lines go to standard output and the window operations do
    // nothing.
    bool window_mode() const override;
    settings_store& settings() override;
    bool encrypt_passwords_on_export() const override;
    QStringList pack_files(bool without_cache) const override;
    void log_line(const QString& source, const QString& text, const QStringList& tags) override;
    lua_runtime& lua() override { return *lua_; }
    plugins::loader& plugins() override { return *plugins_; }
    void add_task_element(const task_element& element) override;
    quint64 import_task_file(const QString& path) override;
    QStringList selected_idents() const override;
    endpoint endpoint_of(const QString& ident) const override;
    int flow_count() const override;
    bool tasks_running() const override;
    bool clear_devices() override;
    void start_scan(bool counted, quint64 count) override;
    bool scan_finished() const override;
    void console_print(const QString& html, bool replace_last) override;
    void console_print_error(const QString& html, bool replace_last) override;
    void console_wait(const std::function<bool()>& condition, const QString& text, bool clear,
                      scripting::animation kind) override;
    void console_show_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>& download) override;
    void set_toolbar_visible(const QString& toolbar, bool visible) override;
    void create_toolbar_widgets(const QString& toolbar, const QStringList& args,
                                const QMap<QString, QString>& properties) override;
    void remove_toolbar_widget(const QString& toolbar, const QString& id) override;
    void update_toolbar_widget(const QString& toolbar, const QString& id,
                               const QMap<QString, QString>& properties) override;
    std::optional<QString> toolbar_widget_property(const QString& toolbar, const QString& id,
                                                   const QString& property) const override;
    void show_status_message(const scripting::status_text& text) override;
    void show_warning(const QString& title, const QString& text) override;
    void play_video(const QUrl& url, const QMap<QString, QString>& options) override;

    result execute_processor_command(const QUuid& ident, uint command_n, size_t commands_total, const QString& line,
                                     const scripting::cmd_id& command, const QStringList& args,
                                     const param_list& params, cmd_processor::execution_mode mode);

    // Whether the executor has a case for the built-in command value (the table's rows).
    static bool has_case(quint64 value);
    // Whether the command needs the program's windows; without them it is refused.
    static bool window_only(quint64 value);

    cmd_processor::var_handler_resp resolve_variable(const QStringList& parts) const;

    // Command input.
    void execute_input_line(const QUuid& ident, scripting::script_type type, const QString& line);
    void run_script(const QString& file);
    // The autorun list's runner: false when the file does not exist (or the program is to
    // end), else runs it and returns true; in batch mode it returns once the script has ended.
    bool run_script_file(const QString& file);
    void queue_script_lines(const QString& file);
    void queue_lua_script(const QString& file);

    // Quick actions of the script toolbar (command_quick_actions.cpp).
    void on_window_script_toolbar_action(const scripting::actions_db& db, const QString& uuid);
    // "macro:<name>" plays that macro; anything else is a quick action's uuid.
    void on_window_script_toolbar_btn(const scripting::actions_db& db, const QString& action);
    void run_quick_action(const scripting::actions_db::action& a);
    bool execute_quick_action_command(const scripting::cmd_id& command, const QStringList& args);

    // Console output: sent as rich text to the console; without windows written to standard
    // output as plain text.
    void print(const QString& html);
    // Rich text to plain text for a terminal.
    static QString plain_text(const QString& html);

signals:
    // Every line meant for the console, as rich text.
    void console_output(const QString& html);

public slots:
    // The console shows what the processor runs; echo, queue and macro reports.
    void on_cmd_processor_queue_stopped();
    void on_cmd_processor_macro_playback_started(const QString& name);
    void on_cmd_processor_macro_playback_stopped();
    void on_cmd_processor_macro_recording_started(const QString& name);
    void on_cmd_processor_macro_recording_stopped();
    void on_cmd_processor_command(const QUuid& ident, uint command_n, size_t commands_total, const QString& line,
                                  const scripting::cmd_id& command, const QStringList& args, const param_list& params,
                                  cmd_processor::execution_mode mode);
    void on_cmd_processor_output(const QString& message);
    void on_cmd_processor_parse_error(const QUuid& ident, const QString& message);
    void on_plugin_loader_message(const QString& message);
    void on_lua_runtime_log(const QString& message);
    void on_lua_runtime_error(const QString& message);

private:
    // One command being executed: what the commands read and how they print.
    struct call {
        QStringList args;
        param_list params;
        cmd_processor::execution_mode mode = cmd_processor::plain;
    };
    using command_fn = result (command_executor::*)(const call&);
    static const QMap<quint64, command_fn>& command_table();

    // The two channels print only in plain mode; text for raw() is rich text already.
    void line(const call& c, const QString& html);
    void raw(const call& c, const QString& html);
    // Prints the plain-text message escaped and returns it as the failure result.
    result fail(const call& c, const QString& message);
    // The flow ident of an argument, or empty after printing "Task not found".
    QString flow_of(const call& c, const QString& text);
    void select_and_start(const QString& ident);
    // An IPv4 address argument; a text that is none would reach the device as 0.0.0.0, so it
    // is refused: prints "Invalid address: %1" and leaves the result in failure.
    bool address_argument(const call& c, const QString& text, QHostAddress& out, result& failure);
    // A device that was never read is identified first: t then runs after an "identify"
    // task appended to the flow.
    void identify_first(const QString& ident, tasks::task& t);
    void explain_flow(const QString& ident);

    // The core's front end; null without windows.
    front_end* windows() const;

    cmd_processor::var_handler_resp resolve_widget_variable(const QStringList& parts) const;
    cmd_processor::var_handler_resp resolve_task_variable(const QStringList& parts) const;
    cmd_processor::var_handler_resp resolve_env_variable(const QStringList& parts) const;
    cmd_processor::var_handler_resp resolve_last_variable(const QStringList& parts) const;

    // Task list (commands_tasks.cpp).
    result cmd_add_device(const call& c);
    result cmd_export_devices(const call& c);
    result cmd_import_devices(const call& c);
    result cmd_add_task(const call& c);
    result cmd_change_device_ip(const call& c);
    result cmd_clear_devices(const call& c);
    result cmd_dump_task(const call& c);
    result cmd_limit_tasks(const call& c);
    result cmd_list_tasks(const call& c);
    result cmd_reset_device_configuration(const call& c);
    result cmd_run_task(const call& c);
    result cmd_scan_devices(const call& c);

    // Script state and messages (commands_scripting.cpp).
    result cmd_aliases(const call& c);
    result cmd_vars(const call& c);
    result cmd_delete_variable(const call& c);
    result cmd_remove_alias(const call& c);
    result cmd_macro_list(const call& c);
    result cmd_macro_show(const call& c);
    result cmd_macro_delete(const call& c);
    result cmd_print(const call& c);
    result cmd_log(const call& c);

    // Firmware and packs (commands_firmware.cpp).
    void wait_while_running();
    result cmd_check_devices(const call& c);
    result cmd_fix_devices(const call& c);
    result cmd_apply_pack(const call& c);
    result cmd_describe_pack(const call& c);
    result cmd_list_packs(const call& c);

    // Address assignment (commands_devices.cpp).
    result cmd_assign_addresses(const call& c);
    result cmd_register_devices(const call& c);

    // Settings and windows (commands_settings.cpp).
    result cmd_settings_get(const call& c);
    result cmd_settings_set(const call& c);
    result refuse_without_windows(const call& c);
    // A boolean word of an argument: on a word that is none, prints the refusal and fails.
    bool bool_argument(const call& c, const QString& word, bool& out, result& failure);
    result cmd_clear(const call& c);
    result cmd_clear_log(const call& c);
    result cmd_console_mono_font(const call& c);
    result cmd_toggle_log_display(const call& c);
    result cmd_toggle_menu(const call& c);
    result cmd_display_columns(const call& c);
    result cmd_reset_columns(const call& c);
    result cmd_log_filters(const call& c);
    result cmd_set_log_filters(const call& c);
    result cmd_toolbar(const call& c);
    result cmd_play_video(const call& c);
    result cmd_view_image(const call& c);

    // Plug-ins, Lua, events, network and media (commands_extensions.cpp).
    void make_scripting_objects();
    result cmd_list_plugins(const call& c);
    result cmd_plugin_load(const call& c);
    result cmd_plugin_unload(const call& c);
    result cmd_run_lua_script(const call& c);
    // Starts a Lua script (mode 0) or line (mode 1); a refusal fails the command with its cause.
    result run_lua(const call& c, int mode);
    result cmd_runline_lua_script(const call& c);
    result cmd_attach_event(const call& c);
    result cmd_detach_event(const call& c);
    result cmd_list_attached_events(const call& c);
    result cmd_download_file(const call& c);
    // A GET for the network commands; a refused answer (time, size) prints its text and fails.
    bool fetch_argument(const call& c, QByteArray& body, result& failure);
    result cmd_network_get(const call& c);
    result cmd_network_post(const call& c);
    result cmd_url_contents(const call& c);
    result cmd_notify_beep(const call& c);
    result cmd_notify_sound(const call& c);

    // Program (commands_program.cpp).
    result cmd_caps(const call& c);
    result cmd_version(const call& c);
    result cmd_disable_client(const call& c);
    result cmd_enable_client(const call& c);
    result cmd_exit(const call& c);
    result cmd_sleep(const call& c);

    command_target target_;
    const menu_choices& menus_;
    // Destroyed in reverse: the processor first (its commands use the others), the Lua
    // runtime before the API it calls into.
    std::unique_ptr<plugins::loader> plugins_;
    std::unique_ptr<event::handler> events_;
    std::unique_ptr<sapi> api_;
    std::unique_ptr<lua_runtime> lua_;
    std::unique_ptr<cmd_processor> processor_;
    std::unique_ptr<scripting::autorun> autorun_;
    quint64 current_command_ = 0;
    // Set when the executor goes: commands and references the processor still hands over are
    // refused. Read on the processor's thread too.
    std::atomic<bool> stopping_{false};
    // Set by stop_scripts; read on the processor's thread too.
    std::atomic<bool> scripts_stopped_{false};
    // Set by request_exit.
    bool exit_requested_ = false;
};
