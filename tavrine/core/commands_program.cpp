// Program commands: capabilities, version, the update-service client switch, pausing a
// script and ending the program.
#include "core/command_executor.h"
#include "core/core.h"
#include "model/program/capabilities.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QThread>

#include <cmath>

namespace {

// Seconds in a duration text: a number with the suffix "us" or "µs", "ms", "m", "h", "d" or
// "s", otherwise plain seconds. A text that is no number gives 0.
double duration_seconds(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^\\s*([-+0-9.eE]+)\\s*(us|µs|ms|m|h|d|s)?\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const double n = m.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(n))
        return 0;
    const QString unit = m.captured(2);
    if (unit == QLatin1String("us") || unit == QStringLiteral("µs"))
        return n / 1e6;
    if (unit == QLatin1String("ms"))
        return n / 1e3;
    if (unit == QLatin1String("m"))
        return n * 60;
    if (unit == QLatin1String("h"))
        return n * 3600;
    if (unit == QLatin1String("d"))
        return n * 86400;
    return n;
}

}  // namespace

command_executor::result command_executor::cmd_caps(const call& c)
{
    const QVariantMap caps = capabilities();
    for (auto it = caps.cbegin(); it != caps.cend(); ++it)
        line(c, QStringLiteral("<span style='color: blue;'>%1</span>: %2")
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
    core_.set_client_disabled(true);
    return {true, QString()};
}

command_executor::result command_executor::cmd_enable_client(const call&)
{
    core_.set_client_disabled(false);
    return {true, QString()};
}

command_executor::result command_executor::cmd_exit(const call&)
{
    // The program leaves its event loop once this command returns; the command itself did
    // what was asked, so it reports success.
    QCoreApplication::exit(0);
    return {true, QString()};
}

command_executor::result command_executor::cmd_sleep(const call& c)
{
    const double seconds = duration_seconds(c.args.at(0));
    if (seconds > 0) {
        QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents,
                                            static_cast<int>(std::min<qint64>(deadline.remainingTime(), 50)));
            QThread::msleep(static_cast<unsigned long>(std::min<qint64>(deadline.remainingTime(), 5)));
        }
    }
    return {true, QString::number(seconds, 'g', 6)};
}
