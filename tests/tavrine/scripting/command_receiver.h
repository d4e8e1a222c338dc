// Test stand-in for the application core: takes each command from the processor over the
// blocking queued connection on the GUI thread, records it and stores a scripted result.
#pragma once

#include "scripting/cmd_processor.h"

#include <QObject>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

// Readable texts in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral(" | ")).toStdString() << ']';
}

class command_receiver : public QObject {
    Q_OBJECT

public:
    struct call {
        QUuid ident;
        uint number = 0;
        size_t total = 0;
        QString line;
        scripting::cmd_id command;
        QStringList args;
        param_list params;
        cmd_processor::execution_mode mode = cmd_processor::plain;
    };

    explicit command_receiver(cmd_processor& processor);

    // Runs the lines through the processor as one batch and returns once it has reported the
    // run's end (a test failure when it does not within a minute).
    void run(const QStringList& lines);
    // Processes GUI-thread events until the condition holds; false after a minute.
    static bool wait_for(const std::function<bool()>& condition);

    // The result stored for a call; nullopt stores none (as for a plug-in's command).
    std::function<std::optional<cmd_processor::result>(const call&)> answer;
    // Runs inside the hand-off, while the processor waits.
    std::function<void(const call&)> during;

    std::vector<call> calls;
    QStringList outputs;
    QStringList errors;
    // Every message the console would show, in order: outputs and parse errors.
    QStringList console;
    int started = 0;
    int stopped = 0;

private slots:
    void on_command(const QUuid& ident, uint command_n, size_t commands_total, const QString& line,
                    const scripting::cmd_id& command, const QStringList& args, const param_list& params,
                    cmd_processor::execution_mode mode);

private:
    cmd_processor& processor_;
};
