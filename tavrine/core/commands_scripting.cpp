// Macro, alias, variable and message commands: list and remove the processor's script state,
// print and log messages.
#include "core/command_executor.h"
#include "core/command_target.h"
#include "core/core_constants.h"
#include "model/log/log_sources.h"
#include "scripting/password_args.h"

namespace {

// Names beginning with "__" are the program's own; they are listed only on request.
bool shown(const QString& name, bool all)
{
    return all || !name.startsWith(QLatin1String("__"));
}

bool wants_all(const QStringList& args)
{
    return !args.isEmpty() && args.at(0).toLower() == QLatin1String("all");
}

}  // namespace

command_executor::result command_executor::cmd_aliases(const call& c)
{
    const bool all = wants_all(c.args);
    const QMap<QString, QString> aliases = processor_->aliases();
    for (auto it = aliases.cbegin(); it != aliases.cend(); ++it)
        if (shown(it.key(), all))
            raw(c,
                QStringLiteral(
                    "<div style=\"font-family: monospace;\"><span style=\"color: blue;\">%1</span>: %2</div>")
                    .arg(it.key().toHtmlEscaped(), scripting::mask_password_args(it.value(), aliases).toHtmlEscaped()));
    return {true, QString()};
}

command_executor::result command_executor::cmd_vars(const call& c)
{
    const bool all = wants_all(c.args);
    const bool history = c.params.contains(QStringLiteral("history"));
    const auto variables = processor_->variables();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        if (!shown(it.key(), all))
            continue;
        raw(c,
            QStringLiteral(
                "<div style=\"font-family: monospace;\"><span style=\"color: blue;\">%1</span> = \"%2\"</div>")
                .arg(it.key().toHtmlEscaped(), it->value.toHtmlEscaped()));
        if (history && !it->history.isEmpty()) {
            QStringList previous;
            for (const QString& v : it->history)
                previous.append(v.toHtmlEscaped());
            raw(c,
                QStringLiteral("<div style=\"margin-left: 10px;\">%1:<div style=\"font-family: monospace; "
                               "margin-left: 10px;\">%2</div></div>")
                    .arg(tr("Previous values"), previous.join(QStringLiteral("<br>"))));
        }
    }
    return {true, QString()};
}

command_executor::result command_executor::cmd_delete_variable(const call& c)
{
    const QString& name = c.args.at(0);
    if (!processor_->delete_variable(name))
        return fail(c, tr("Variable %1 not found").arg(name));
    line(c, tr("Variable %1 deleted").arg(name).toHtmlEscaped());
    return {true, name};
}

command_executor::result command_executor::cmd_remove_alias(const call& c)
{
    const QString& name = c.args.at(0);
    if (!processor_->remove_alias(name))
        return fail(c, tr("Alias %1 not found").arg(name));
    // Printed in queue order, after the commands queued before this one.
    processor_->enqueue_command(cmd_processor::record_kind::output, tr("Alias %1 removed").arg(name),
                                scripting::cmd_id(), {}, {});
    return {true, name};
}

void command_executor::play_macro_of(const QString& variable, const QString& missing_text)
{
    const QString name = processor_->variables().value(variable).value;
    if (name.isEmpty()) {
        print(missing_text.arg(variable).toHtmlEscaped());
        return;
    }
    processor_->macros().play(name);
}

command_executor::result command_executor::cmd_macro_list(const call& c)
{
    const bool all = wants_all(c.args);
    for (const QString& name : processor_->macros().names())
        if (shown(name, all))
            line(c, name.toHtmlEscaped());
    return {true, QString()};
}

command_executor::result command_executor::cmd_macro_show(const call& c)
{
    const QString& name = c.args.at(0);
    if (!processor_->macros().contains(name))
        return fail(c, tr("No such recording"));
    // A recorded password stays in the macro, never on the screen.
    const QMap<QString, QString> aliases = processor_->aliases();
    for (const QString& l : processor_->macros().lines(name))
        line(c, scripting::mask_password_args(l, aliases).toHtmlEscaped());
    return {true, name};
}

command_executor::result command_executor::cmd_macro_delete(const call& c)
{
    const QString& name = c.args.at(0);
    if (processor_->macros().contains(name)) {
        // The recorder prints its own refusal.
        if (!processor_->macros().remove(name))
            return {false, tr("Unable to remove macro %1").arg(name)};
        line(c, tr("Removed macro: %1").arg(name).toHtmlEscaped());
        return {true, name};
    }
    if (c.params.contains(QStringLiteral("force")))
        return {false, dummy_result};
    return fail(c, tr("No such recording"));
}

command_executor::result command_executor::cmd_print(const call& c)
{
    const QString text = c.args.join(QLatin1Char(' '));
    line(c, text.toHtmlEscaped());
    return {true, text};
}

command_executor::result command_executor::cmd_log(const call& c)
{
    target_.log.log_line(core_constants::tqscript_prefix, c.args.at(0),
                         {log_sources::vezirozo, log_sources::scripting});
    // The console shows rich text: the typed text is shown as typed, never as markup.
    on_cmd_processor_output(c.args.at(0).toHtmlEscaped());
    return {true, QString()};
}
