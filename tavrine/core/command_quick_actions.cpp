// Quick actions of the script toolbar: command lines, script files, plug-in actions and the
// few built-in commands a toolbar button may run directly.
#include "core/command_executor.h"
#include "core/command_target.h"
#include "core/core_constants.h"
#include "core/front_end.h"
#include "model/log/log_sources.h"
#include "scripting/cmddb.h"
#include "scripting/commands.h"
#include "scripting/plugin_interface.h"
#include "scripting/plugin_loader.h"
#include "scripting/sapi.h"

using scripting::commands;

void command_executor::on_window_script_toolbar_action(const scripting::actions_db& db, const QString& uuid)
{
    run_quick_action(db.find_action(uuid));
}

void command_executor::on_window_script_toolbar_btn(const scripting::actions_db& db, const QString& action)
{
    if (action.startsWith(QLatin1String("macro:"))) {
        processor_->macros().play(action.mid(6));
        return;
    }
    on_window_script_toolbar_action(db, action);
}

void command_executor::run_quick_action(const scripting::actions_db::action& a)
{
    const auto log = [this](const QString& text) {
        target_.log.log_line(core_constants::core_prefix, text, log_sources::core_tags);
    };
    using mode = scripting::actions_db::action_mode;
    switch (a.mode) {
    case mode::command_lines: {
        QList<std::pair<QUuid, QString>> lines;
        for (const QString& l : a.value.split(QLatin1Char('\n')))
            lines.append({QUuid::createUuid(), l});
        processor_->enqueue_batch(lines);
        return;
    }
    case mode::script_file:
        run_script(a.value);
        return;
    case mode::text_form: {
        const scripting::action_ref id = split_ident(a.value);
        if (id.owner.isEmpty()) {
            execute_quick_action_command(scripting::cmddb::find_id(a.value), {});
            return;
        }
        plugins::plugin_interface* p = plugins_->instance(id.owner);
        if (p == nullptr)
            log(tr("Bad plugin ident: %1").arg(id.owner));
        else if (!p->run_action(id))
            log(tr("Plugin action %1 failed").arg(join_ident(id)));
        return;
    }
    }
    // A stored mode of another number runs nothing.
}

bool command_executor::execute_quick_action_command(const scripting::cmd_id& command, const QStringList&)
{
    if (command.value == 0 || !command.is_builtin())
        return false;
    front_end* w = windows();
    // A refusal is a warning box in the window, a console line without one.
    const auto refuse = [this, w](const QString& text) {
        if (w != nullptr)
            w->show_message(front_end::box::warning, tr("Executing command"), text);
        else
            print(text.toHtmlEscaped());
    };
    switch (static_cast<commands>(command.value)) {
    case commands::clear_devices:
        if (!api_->sapi_devices_clear())
            refuse(tr("Unable to clear the list: the queue is running"));
        return true;
    case commands::scan_devices:
        try {
            api_->sapi_devices_scan();
        } catch (const QString& refusal) {
            refuse(refusal);
            return false;
        }
        return true;
    case commands::clear:
        if (w != nullptr)
            w->console_clear();
        return true;
    case commands::caps:
    case commands::version:
        if (w != nullptr)
            w->show_about();
        return true;
    default:
        return true;
    }
}
