#include "app/batch_run.h"

#include "core/core.h"
#include "core/flow_runner.h"
#include "model/log/outside_text.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// The self-pipe that carries the signals into the event loop, and how many signals came.
// Written by the handler, which may run on any thread at any moment (on two at once): what it
// shares is lock-free atomics, which a handler may use.
int signal_pipe[2] = {-1, -1};
std::atomic<int> signals_seen{0};
// Set while the GUI thread takes the pipe's bytes as they come and devices may be under way: a
// second signal is then the GUI thread's to name them before the process ends.
std::atomic<bool> second_to_gui_thread{false};
// The line a second signal writes when the handler itself ends the process, in the user's
// language; its size is 0 while the GUI thread writes it.
char at_once_line[512];
std::atomic<std::size_t> at_once_size{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free);

extern "C" void on_stop_signal(int number)
{
    const int saved_errno = errno;
    const int seen = signals_seen.fetch_add(1);
    if (seen == 0 || (seen == 1 && second_to_gui_thread.load())) {
        const char byte = static_cast<char>(number);
        ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
        (void)ignored;
        errno = saved_errno;
        return;
    }
    ssize_t ignored = ::write(STDERR_FILENO, at_once_line, at_once_size.load(std::memory_order_acquire));
    (void)ignored;
    // Blocked while this handler runs, the signal ends the process as soon as it returns.
    std::signal(number, SIG_DFL);
    std::raise(number);
    errno = saved_errno;
}

sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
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

void batch_run::hold_stop_signals()
{
    const sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

batch_run::batch_run()
{
    set_at_once_line();
    const sigset_t held = stop_signals();
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        report(tr("cannot watch for SIGINT and SIGTERM (%1): a signal ends the run at once")
                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
        ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &batch_run::on_signal);
    struct sigaction action { };
    action.sa_handler = on_stop_signal;
    // Both signals are held back while either is handled, so the count sees them one by one;
    // calls they interrupt go on.
    action.sa_mask = held;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A signal held back since the start reaches the handler here.
    ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

batch_run::~batch_run()
{
    // The process ends right after, and the handler stays until it has: a first signal from here
    // on has nothing left to stop (the process ends with the run's code, not killed by it), a
    // second one still ends it at once.
    second_to_gui_thread = false;
}

void batch_run::watch(core& c)
{
    core_ = &c;
    // The core has switched to the language of the settings.
    set_at_once_line();
    second_to_gui_thread = true;
}

void batch_run::set_at_once_line()
{
    const QByteArray line = QStringLiteral("tavrine: %1\n").arg(at_once_text()).toUtf8();
    at_once_size.store(0);
    const std::size_t size = std::min(sizeof at_once_line, static_cast<std::size_t>(line.size()));
    std::memcpy(at_once_line, line.constData(), size);
    at_once_size.store(size, std::memory_order_release);
}

QString batch_run::at_once_text()
{
    return tr("second signal: ending at once; uploads under way are cut off");
}

void batch_run::report(const QString& text)
{
    const QByteArray line = QStringLiteral("tavrine: %1\n").arg(text).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void batch_run::report_undone() const
{
    if (!core_ || stop_reason_.isEmpty())
        return;
    const QList<undone_device>& undone = core_->flows().undone_devices();
    if (!undone.isEmpty())
        report(tr("%n device(s) left undone by the stop:", nullptr, undone.size()));
    for (const undone_device& d : undone)
        report(tr("  %1: %2").arg(outside(d.label), d.reason));
    // Standard output may go where no one looks after a stop: every device that did not end
    // updated is named here, also one that failed for its own cause (before the stop or after).
    const QList<undone_device>& failed = core_->flows().failed_devices();
    if (!failed.isEmpty())
        report(tr("%n device(s) failed for another cause:", nullptr, failed.size()));
    for (const undone_device& d : failed)
        report(tr("  %1: %2").arg(outside(d.label), outside(d.reason)));
}

void batch_run::on_signal()
{
    char byte = 0;
    while (::read(signal_pipe[0], &byte, 1) == 1)
        take_signal(byte);
}

void batch_run::take_signal(int number)
{
    if (!stop_reason_.isEmpty())
        end_at_once(number);
    stop_reason_ = signal_name(number);
    report(tr("%1: stopping; devices not started yet are left undone, uploads and installs under way may "
              "end and flashed devices are still confirmed (a second signal ends at once and leaves them "
              "unconfirmed)")
               .arg(stop_reason_));
    // Before the core is made nothing can be stopped yet: exec stops the run as it begins.
    if (!core_)
        return;
    core_->stop_run(stop_reason_);
    // The wait for the confirmations is said where the second signal's list will go, too.
    const QString confirming = core_->flows().confirmations_notice();
    if (!confirming.isEmpty())
        report(confirming);
}

void batch_run::end_at_once(int number)
{
    report(at_once_text());
    report_undone();
    if (core_) {
        const QList<undone_device> cut = core_->flows().devices_under_way();
        if (!cut.isEmpty())
            report(tr("%n device(s) cut off by the second signal:", nullptr, cut.size()));
        for (const undone_device& d : cut)
            report(tr("  %1: %2").arg(outside(d.label), d.reason));
    }
    std::signal(number, SIG_DFL);
    std::raise(number);
    std::_Exit(128 + number);
}

int batch_run::exec(core& c, const QStringList& task_files, bool fetch_only, bool force_update)
{
    core_ = &c;
    const QString file = task_files.first();
    for (int i = 1; i < task_files.size(); ++i)
        report(tr("only the first task file is used; %1 is ignored").arg(outside_name(task_files.at(i))));

    const task_runs::task_file_import imported = c.flows().import_task_file(file);
    for (const task_runs::skipped_line& s : imported.skipped)
        report(tr("%1 line %2 skipped: %3").arg(outside_name(file), QString::number(s.line), outside(s.reason)));
    if (!imported.error.isEmpty()) {
        report(tr("cannot read the task file %1: %2").arg(outside_name(file), imported.error));
        return core::exit_nothing_to_run;
    }
    if (imported.imported == 0) {
        report(tr("no device to run in %1").arg(outside_name(file)));
        return core::exit_nothing_to_run;
    }

    // A signal that came before the run, during a start-up script or while the file was read:
    // the run starts no device, and names each as left undone (a second signal as well: there
    // is nothing to cut off).
    char byte = 0;
    if (stop_reason_.isEmpty() && ::read(signal_pipe[0], &byte, 1) == 1)
        take_signal(byte);
    if (!stop_reason_.isEmpty())
        c.stop_run(stop_reason_);
    c.flows().launch(false, fetch_only, force_update, false, 0, {});
    int code = c.flows().running_count() == 0 ? (c.flows().failed_flows() > 0 ? core::exit_some_failed : 0)
                                              : QCoreApplication::exec();
    // The run is over: a second signal from here on ends the process in its handler.
    second_to_gui_thread = false;

    report_undone();
    // A line that became no flow is a device that was not updated.
    if (code == 0 && !imported.skipped.isEmpty())
        code = core::exit_some_failed;
    return code;
}
