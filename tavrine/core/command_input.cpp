// Command input: typed lines, script files (command language or Lua) and the ${$...}
// references the processor asks the core about.
#include "core/command_executor.h"
#include "core/command_target.h"
#include "core/core_constants.h"
#include "core/front_end.h"
#include "device/sdk/prototype.h"
#include "model/log/log_sources.h"
#include "model/log/outside_text.h"
#include "model/program/file_failure.h"
#include "model/program/program_folders.h"
#include "model/program/settings_store.h"
#include "model/tasks/task_manager.h"
#include "model/tasks/task_variables.h"
#include "scripting/autorun.h"
#include "scripting/commands.h"
#include "scripting/lua_runtime.h"
#include "scripting/password_args.h"
#include "scripting/sapi.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

namespace vars = tasks::vars;

void command_executor::execute_input_line(const QUuid& ident, scripting::script_type type, const QString& line)
{
    if (type == scripting::script_type::lua) {
        api_->sapi_run_lua_code(line);
        return;
    }
    if (type != scripting::script_type::command_language)
        return;
    processor_->enqueue(ident, line);
    if (processor_->macros().is_recording())
        print(QStringLiteral("<div><span style='color: orange'>%1</span> %2</div>")
                  .arg(tr("Macro>"), scripting::mask_password_args(line, processor_->aliases()).toHtmlEscaped()));
}

void command_executor::run_script(const QString& file)
{
    if (file.endsWith(QLatin1String(".lua")))
        queue_lua_script(file);
    else
        queue_script_lines(file);
}

bool command_executor::run_script_file(const QString& file)
{
    if (exit_requested_ || scripts_stopped_)
        return false;
    // A script that is not there (a link that leads nowhere included) ends the list, named with
    // its cause; one that is there but cannot be read is named as it is read.
    if (!QFileInfo::exists(file)) {
        print(tr("Unable to open script %1: %2")
                  .arg(log_text::shortened(file), file_failure::of_path(file).text())
                  .toHtmlEscaped());
        return false;
    }
    run_script(file);
    if (target_.output.is_window_mode())
        return true;
    // Batch mode has no console to watch a script from, and the run that follows may depend on
    // what the script sets: the script ends first. Its commands need this thread, which the
    // wait keeps serving; a macro's lines arrive through it, hence the second look.
    const auto busy = [this] {
        return !exit_requested_ && !scripts_stopped_ && (!processor_->is_idle() || lua_->is_running());
    };
    do {
        api_->sapi_wait(busy);
        QCoreApplication::sendPostedEvents();
    } while (busy());
    return true;
}

void command_executor::run_autorun()
{
    QStringList paths;
    for (const scripting::autorun::entry& e : scripting::autorun::load_entries(target_.settings.settings())) {
        if (!e.enabled)
            continue;
        const QString resolved = target_.settings.script_file_path(e.path);
        paths.append(resolved.isEmpty() ? e.path : resolved);
    }
    autorun_->add(paths);
    if (target_.settings.setting(core_constants::keys::autorun_enabled, false).toBool())
        autorun_->run();
}

void command_executor::stop_scripts(const QString& reason)
{
    if (scripts_stopped_.exchange(true))
        return;
    // The processor keeps the command under way at the head of its queue until it returns.
    if (!processor_->is_idle() || lua_->is_running()) {
        const QString text = tr("Script stopped (%1): its remaining commands are not run").arg(reason);
        target_.log.log_line(core_constants::core_prefix, text, {log_sources::scripting});
        print(QStringLiteral("<div style='color: gray;'>%1</div>").arg(text.toHtmlEscaped()));
    }
    lua_->request_stop();
    processor_->drop_queued();
    api_->end_waits();
}

void command_executor::queue_script_lines(const QString& file)
{
    const cmd_processor::script_file script = cmd_processor::read_script_lines(file);
    if (!script.ok) {
        print(tr("Unable to open script %1: %2").arg(log_text::shortened(file), script.error).toHtmlEscaped());
        return;
    }
    if (target_.output.is_window_mode())
        print(QStringLiteral("<div style='font-style: italic; color: gray;'>%1</div>")
                  .arg(tr("Loaded script: %1").arg(file).toHtmlEscaped()));
    QList<std::pair<QUuid, QString>> lines;
    lines.reserve(script.lines.size());
    for (const QString& l : script.lines)
        lines.append({QUuid::createUuid(), l});
    processor_->enqueue_batch(lines);
}

void command_executor::queue_lua_script(const QString& file)
{
    processor_->enqueue_command(cmd_processor::record_kind::command, QStringLiteral("script.lua.run %1").arg(file),
                                scripting::cmd_id(static_cast<int>(scripting::commands::run_lua_script)), {file}, {});
}

cmd_processor::var_handler_resp command_executor::resolve_variable(const QStringList& parts) const
{
    if (parts.isEmpty() || stopping_)
        return {};
    // The processor asks from its own thread; the task list and the core's state belong to
    // the GUI thread, so the answer is read there. The GUI thread never waits for the
    // processor except in the processor's destructor, which delivers such calls.
    if (QThread::currentThread() != thread()) {
        cmd_processor::var_handler_resp r;
        QMetaObject::invokeMethod(
            const_cast<command_executor*>(this), [this, &parts, &r] { r = resolve_variable(parts); },
            Qt::BlockingQueuedConnection);
        return r;
    }
    const QString& scope = parts.at(0);
    if (scope == QLatin1String("widget") && parts.size() >= 3)
        return resolve_widget_variable(parts);
    if (scope == QLatin1String("task") && parts.size() >= 3)
        return resolve_task_variable(parts);
    if (scope == QLatin1String("env") && parts.size() >= 2)
        return resolve_env_variable(parts);
    if (scope == QLatin1String("last") && parts.size() >= 2)
        return resolve_last_variable(parts);
    return {};
}

cmd_processor::var_handler_resp command_executor::resolve_widget_variable(const QStringList& parts) const
{
    const std::optional<QString> value = toolbar_widget_property(QStringLiteral("scripting"), parts.at(1), parts.at(2));
    return {value.has_value(), value.value_or(QString())};
}

cmd_processor::var_handler_resp command_executor::resolve_task_variable(const QStringList& parts) const
{
    QString ident;
    if (parts.at(1) == QLatin1String("selected")) {
        // The device table's selection exists only in the window.
        if (const front_end* w = windows())
            ident = w->selected_ident();
    } else {
        bool ok = false;
        const uint n = parts.at(1).toUInt(&ok);
        const QStringList idents = target_.lines.line_idents();
        if (ok && n < static_cast<uint>(idents.size()))
            ident = idents.at(static_cast<int>(n));
    }
    if (ident.isEmpty())
        return {};
    const auto l = target_.lines.line_of(ident);
    if (!l)
        return {};
    const QString& field = parts.at(2);
    if (field == QLatin1String("ident"))
        return {true, ident};
    if (field == QLatin1String("ip"))
        return {true, l->params().contains(vars::device_record) ? vars::device_of(*l).host : QString()};
    if (field == QLatin1String("selected"))
        return {true, vars::is_selected(*l) ? QStringLiteral("yes") : QStringLiteral("no")};
    if (field == QLatin1String("sdk"))
        return {true, sdk::type_name(l->state().backend_kind)};
    return {};
}

cmd_processor::var_handler_resp command_executor::resolve_env_variable(const QStringList& parts) const
{
    const QString& field = parts.at(1);
    const QString name = parts.size() > 2 ? parts.at(2) : QString();
    if (field == QLatin1String("local_ip")) {
        const QHostAddress address = api_->sapi_interface_ipv4(name);
        return address.isNull() ? cmd_processor::var_handler_resp{}
                                : cmd_processor::var_handler_resp{true, address.toString()};
    }
    if (field == QLatin1String("local_mac")) {
        const QString mac = api_->sapi_interface_mac(name);
        return mac.isEmpty() ? cmd_processor::var_handler_resp{} : cmd_processor::var_handler_resp{true, mac};
    }
    if (field == QLatin1String("task_limit"))
        return {true, QString::number(target_.runs.limit())};
    return {};
}

cmd_processor::var_handler_resp command_executor::resolve_last_variable(const QStringList& parts) const
{
    const cmd_processor::result last = processor_->last_result();
    if (parts.at(1) == QLatin1String("ok"))
        return {true, last.success ? QStringLiteral("1") : QStringLiteral("0")};
    if (parts.at(1) == QLatin1String("result"))
        return {true, last.text};
    return {};
}
