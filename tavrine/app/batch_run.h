// The unattended run of "tavrine --batch": imports the task file, runs its devices through the
// core, and tells a job on standard error what its exit code alone cannot (lines left out of
// the list; after a stop, every device left undone or failed, with why). The first SIGINT or
// SIGTERM stops the run without cutting off a device (core::stop_run), also one that comes
// before the run begins (during a start-up script, or before the program could act on it:
// hold_stop_signals keeps it until then): the run then starts no device. A second one ends the
// process at once, naming each device it cuts off and each the stop left undone.
// GUI thread; one object per process, made before the core so that a signal during start-up is
// not lost.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <memory>

class core;

class batch_run : public QObject {
    Q_OBJECT

public:
    // The first thing a batch start does: SIGINT and SIGTERM are held back (blocked) until the
    // batch run takes them, so that one that comes meanwhile neither ends the process unsaid nor
    // is lost (also across the installer of a staged update, which restarts the tool in the same
    // process). Main thread, before any other thread exists.
    static void hold_stop_signals();

    // Takes over SIGINT and SIGTERM for the rest of the process (also after the object has gone),
    // and lets through one that was held back.
    batch_run();
    ~batch_run() override;

    // Runs the first task file of the list (the others are reported as ignored) and returns the
    // process's exit code: 0 when every device succeeded, core::exit_some_failed when one did
    // not or a line was left out, core::exit_nothing_to_run when the file gave no device.
    int exec(core& c, const QStringList& task_files, bool fetch_only, bool force_update);
    // From now on a first signal stops c's scripts and run at once, also during the start-up,
    // and a second one names c's devices as it ends the process.
    void watch(core& c);

private:
    void on_signal();
    void take_signal(int number);
    // A second signal: names the devices left undone and those cut off, then ends the process
    // by the signal.
    [[noreturn]] void end_at_once(int number);
    // After a stop: the devices left undone, and those that failed otherwise, each with why.
    void report_undone() const;
    // The line that the signal handler writes when it ends the process itself, in the current
    // language.
    static void set_at_once_line();
    static QString at_once_text();
    static void report(const QString& text);

    core* core_ = nullptr;
    // The signal that stopped the run, once one has; empty before.
    QString stop_reason_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
