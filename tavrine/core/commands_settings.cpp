// Settings commands: read and change "tq.config" from a script. The window commands of the
// same family refuse in batch mode (command_executor::cmd_window_only).
#include "core/command_executor.h"
#include "core/core.h"

#include <QSettings>

command_executor::result command_executor::cmd_settings_get(const call& c)
{
    const QString& key = c.args.at(0);
    QString value;
    if (core_.settings().contains(key))
        value = core_.settings().value(key).toString();
    else if (c.args.size() > 1)
        value = c.args.at(1);
    else
        return fail(c, tr("Unknown setting: %1").arg(key));
    line(c, QStringLiteral("<span style='color: blue;'>%1</span>: %2").arg(key.toHtmlEscaped(), value.toHtmlEscaped()));
    return {true, QString()};
}

command_executor::result command_executor::cmd_settings_set(const call& c)
{
    core_.settings().setValue(c.args.at(0), c.args.at(1));
    core_.apply_settings();
    return {true, QString()};
}
