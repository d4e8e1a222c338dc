// Where the tool's parts write their log lines and their text for standard output; the tool's
// log (tool_log.h) implements it. Any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class log_sink {
public:
    // A line for standard output, the session log and the log history; tags: its log sources.
    virtual void log_line(const QString& source, const QString& text, const QStringList& tags) = 0;
    // A record for the session log alone: what a library says of itself, not for the output.
    virtual void session_log_line(const QString& source, const QString& text) = 0;
    // Text for standard output, written after every log line logged before it.
    virtual void write_output(const QByteArray& text) = 0;

protected:
    ~log_sink() = default;
};
