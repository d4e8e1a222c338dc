// The tool's log: every line goes, with its local time, to standard output, to the session log
// and to the log history the windows show; standard output also takes text of its own, in order
// with the lines. It is the session log's owner under the source name "core", which the tool's
// libraries write to as well. Built by the core, which hands it to each part as its log_sink.
// log_line, session_log_line and write_output: any thread; the rest GUI thread.
#pragma once

#include "model/log/log_writer.h"
#include "core/log_sink.h"
#include "model/log/loggable.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class log_history;

class tool_log final : public QObject, public loggable, public log_sink {
public:
    tool_log();
    ~tool_log() override;

    // Opens the session log at path; says why on standard error when it cannot.
    void open_session_log(const QString& path);

    void log_line(const QString& source, const QString& text, const QStringList& tags) override;
    void session_log_line(const QString& source, const QString& text) override;
    void write_output(const QByteArray& text) override;

    log_history& history() { return *history_; }

private:
    // Writes the lines to standard output and the session log off the logging thread.
    std::shared_ptr<log_writer> writer_ = std::make_shared<log_writer>();
    QMutex mutex_;
    // mutex_: the local time of the last line to the second, and its text.
    qint64 second_ = -1;
    QString time_text_;
    std::unique_ptr<log_history> history_;
};
