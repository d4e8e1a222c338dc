// The core's side of the command language: it owns the command processor, routes the
// processor's commands, output and reports, resolves the ${$...} references the processor asks
// about, queues typed lines and script files, and runs every built-in command. The commands
// live in commands_<area>.cpp, one file per family. GUI thread, except resolve_variable, which
// the processor calls on its own thread and which only reads.
#pragma once

#include "scripting/cmd_processor.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>

class core;
namespace tasks {
class task;
}

namespace scripting {
enum class script_type { command_language = 0, lua = 1 };
}

class command_executor : public QObject {
    Q_OBJECT

public:
    using result = cmd_processor::result;

    // The failure result of the paths that print nothing else.
    static const QString dummy_result;

    explicit command_executor(core& owner);
    ~command_executor() override;

    cmd_processor& processor() { return *processor_; }

    result execute_processor_command(const QUuid& ident, uint command_n, size_t commands_total, const QString& line,
                                     const scripting::cmd_id& command, const QStringList& args,
                                     const param_list& params, cmd_processor::execution_mode mode);

    // Whether the executor has a case for the built-in command value (the table's rows).
    static bool has_case(quint64 value);
    // Whether the command needs the program's window.
    static bool window_only(quint64 value);

    cmd_processor::var_handler_resp resolve_variable(const QStringList& parts) const;

    // Command input.
    void execute_input_line(const QUuid& ident, scripting::script_type type, const QString& line);
    void run_script(const QString& file);
    bool run_script_file(const QString& file);
    void queue_script_lines(const QString& file);
    void queue_lua_script(const QString& file);

    // Console output: sent as rich text to the console; in batch mode written to standard
    // output as plain text.
    void print(const QString& html);
    // Rich text to plain text for a terminal.
    static QString plain_text(const QString& html);

signals:
    // Every line meant for the console, as rich text.
    void console_output(const QString& html);

public slots:
    void on_cmd_processor_command(const QUuid& ident, uint command_n, size_t commands_total, const QString& line,
                                  const scripting::cmd_id& command, const QStringList& args,
                                  const param_list& params, cmd_processor::execution_mode mode);
    void on_cmd_processor_output(const QString& message);
    void on_cmd_processor_parse_error(const QUuid& ident, const QString& message);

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
    // A device that was never read is identified first: t then runs after an "identify"
    // task appended to the flow.
    void identify_first(const QString& ident, tasks::task& t);
    void explain_flow(const QString& ident);

    cmd_processor::var_handler_resp resolve_task_variable(const QStringList& parts) const;
    cmd_processor::var_handler_resp resolve_env_variable(const QStringList& parts) const;
    cmd_processor::var_handler_resp resolve_last_variable(const QStringList& parts) const;

    // Task list (commands_tasks.cpp).
    result cmd_add_device(const call& c);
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

    // Settings and window (commands_settings.cpp).
    result cmd_settings_get(const call& c);
    result cmd_settings_set(const call& c);
    result cmd_window_only(const call& c);

    // Program (commands_program.cpp).
    result cmd_caps(const call& c);
    result cmd_version(const call& c);
    result cmd_disable_client(const call& c);
    result cmd_enable_client(const call& c);
    result cmd_exit(const call& c);
    result cmd_sleep(const call& c);

    core& core_;
    std::unique_ptr<cmd_processor> processor_;
    quint64 current_command_ = 0;
};
