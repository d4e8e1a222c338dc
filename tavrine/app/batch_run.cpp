#include "app/batch_run.h"

#include "core/core.h"
#include "core/flow_runner.h"
#include "model/log/outside_text.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The self-pipe that carries a first signal into the event loop, and how many signals came.
// Written by the handler, which may run on any thread at any moment.
int signal_pipe[2] = {-1, -1};
volatile std::sig_atomic_t signals_seen = 0;

extern "C" void on_stop_signal(int number)
{
    const int saved_errno = errno;
    if (signals_seen != 0) {
        static const char text[] = "tavrine: second signal: ending at once; uploads under way are cut off\n";
        ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
        (void)ignored;
        // Blocked while this handler runs, the signal ends the process as soon as it returns.
        std::signal(number, SIG_DFL);
        std::raise(number);
        errno = saved_errno;
        return;
    }
    signals_seen = 1;
    const char byte = static_cast<char>(number);
    ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved_errno;
}

QString signal_name(int number)
{
    return number == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
}

QString outside(const QString& text)
{
    return log_text::escape_controls(text);
}

// A file name as the user gave it: a name of any length takes a line of its own size.
QString outside_name(const QString& name)
{
    return outside(log_text::shortened(name));
}

}  // namespace

batch_run::batch_run()
{
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        report(tr("cannot watch for SIGINT and SIGTERM (%1): a signal ends the run at once")
                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &batch_run::on_signal);
    struct sigaction action { };
    action.sa_handler = on_stop_signal;
    // Both signals are held back while either is handled, so the count sees them one by one;
    // calls they interrupt go on.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

batch_run::~batch_run()
{
    // The process ends right after; a signal from here on ends it as if nothing had been set.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

void batch_run::report(const QString& text)
{
    const QByteArray line = QStringLiteral("tavrine: %1\n").arg(text).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void batch_run::on_signal()
{
    char byte = 0;
    while (::read(signal_pipe[0], &byte, 1) == 1) {
        stop_reason_ = signal_name(byte);
        report(tr("%1: stopping; devices not started yet are left undone, uploads and installs under way may "
                  "end (a second signal ends at once)")
                   .arg(stop_reason_));
        // Before the core is made nothing can be stopped yet: exec stops the run as it begins.
        if (core_)
            core_->stop_run(stop_reason_);
    }
}

int batch_run::exec(core& c, const QStringList& task_files, bool fetch_only, bool force_update)
{
    core_ = &c;
    const QString file = task_files.first();
    for (int i = 1; i < task_files.size(); ++i)
        report(tr("only the first task file is used; %1 is ignored").arg(outside_name(task_files.at(i))));

    const task_runs::task_file_import imported = c.flows().import_task_file(file);
    for (const task_runs::skipped_line& s : imported.skipped)
        report(tr("%1 line %2 skipped: %3").arg(outside_name(file)).arg(s.line).arg(outside(s.reason)));
    if (!imported.error.isEmpty()) {
        report(tr("cannot read the task file %1: %2").arg(outside_name(file), imported.error));
        return core::exit_nothing_to_run;
    }
    if (imported.imported == 0) {
        report(tr("no device to run in %1").arg(outside_name(file)));
        return core::exit_nothing_to_run;
    }

    // A signal that came before the run, during a start-up script or while the file was read:
    // the run starts no device.
    if (signals_seen != 0)
        on_signal();
    if (!stop_reason_.isEmpty())
        c.stop_run(stop_reason_);
    c.flows().launch(false, fetch_only, force_update, false, 0, {});
    int code = c.flows().running_count() == 0 ? (c.flows().failed_flows() > 0 ? core::exit_some_failed : 0)
                                              : QCoreApplication::exec();

    const QList<undone_device>& undone = c.flows().undone_devices();
    if (!undone.isEmpty()) {
        report(tr("%n device(s) left undone by the stop:", nullptr, undone.size()));
        for (const undone_device& d : undone)
            report(tr("  %1: %2").arg(outside(d.label), d.reason));
    }
    // A line that became no flow is a device that was not updated.
    if (code == 0 && !imported.skipped.isEmpty())
        code = core::exit_some_failed;
    return code;
}
