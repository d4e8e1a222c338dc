// Program commands: capabilities, version, the update-service client switch, pausing a
// script and ending the program.

#include "core/command_executor.h"
#include "core/command_target.h"
#include "model/program/capabilities.h"
#include "scripting/sapi.h"

command_executor::result command_executor::cmd_caps(const call& c)
{
    const QVariantMap caps = capabilities();
    for (auto it = caps.cbegin(); it != caps.cend(); ++it)
        line(c,
             QStringLiteral("<span style='color: blue;'>%1</span>: %2")
                 .arg(it.key().toHtmlEscaped(), it.value().toString().toHtmlEscaped()));
    return {true, QString()};
}

command_executor::result command_executor::cmd_version(const call& c)
{
    const QString text = version_text();
    line(c, text.toHtmlEscaped());
    return {true, text};
}

command_executor::result command_executor::cmd_disable_client(const call&)
{
    target_.output.set_client_disabled(true);
    return {true, QString()};
}

command_executor::result command_executor::cmd_enable_client(const call&)
{
    target_.output.set_client_disabled(false);
    return {true, QString()};
}

command_executor::result command_executor::cmd_exit(const call&)
{
    // The program leaves its event loop once this command returns (or, from a start-up
    // script, does not go on to the run); the command itself did what was asked, so it
    // reports success.
    request_exit();
    return {true, QString()};
}

void command_executor::request_exit()
{
    exit_requested_ = true;
    QCoreApplication::exit(0);
}

command_executor::result command_executor::cmd_sleep(const call& c)
{
    const float seconds = sapi::parse_duration(c.args.at(0));
    api_->sapi_sleep(seconds);
    return {true, QString::number(static_cast<double>(seconds), 'g', 6)};
}
