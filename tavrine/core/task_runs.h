// What commands and the window's slots do to the runs of the task list: import a task file,
// launch lines, start one at once, and the concurrency limit. The flow runner implements it. GUI
// thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class task_runs {
public:
    // What a run does with each line: only ask the service for updates, update, or update by force.
    enum class run_mode : quint8 { fetch_only = 0, update = 1, force_update = 2 };

    // A line of a task file that became no flow, and why.
    struct skipped_line {
        qint32 line = 0;  // numbered as the import's messages number it
        QString reason;
    };
    // What an import of a task file did.
    struct task_file_import {
        quint64 imported = 0;
        QString error;  // why the file could not be read at all; empty when it was read
        QList<skipped_line> skipped;
    };

    virtual task_file_import import_task_file(const QString& file) = 0;
    virtual void launch(bool no_add, bool fetch_only, bool force_update, bool one_run, quint32 limit,
                        QStringList idents) = 0;
    virtual void run_list(bool no_add, run_mode mode, const QStringList& idents, bool one_run, quint32 limit) = 0;
    // Queues the line and starts it at once, whatever the limit.
    virtual void start_line(const QString& ident) = 0;
    virtual std::uint32_t running_count() const = 0;
    // How many lines may run at once; 0 means unlimited.
    virtual std::uint32_t limit() const = 0;
    virtual void set_limit(std::uint32_t n) = 0;
    // The program is quitting: from here on no line starts, nor takes a further task but the
    // confirmation of what it flashed (those that wait for their turn are left undone), and the
    // lines under way are cut off as it ends. Once no flashed device waits for its confirmation
    // any more (at once when none does) ended runs, once; a second quit runs it at once, leaving
    // the confirmations still waited for.
    virtual void quit_runs(const std::function<void()>& ended) = 0;

protected:
    ~task_runs() = default;
};
