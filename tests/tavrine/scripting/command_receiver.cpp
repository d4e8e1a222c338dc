/*
 * Stands in for the part of the program that executes commands: it records what a cmd_processor
 * emits and gives each command a result. run() queues lines and pumps events until the end of the
 * run is reported; without pumping, the processor would stay blocked on its first command.
 */
#include "command_receiver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

command_receiver::command_receiver(cmd_processor& processor) : processor_(processor)
{
    // Blocking, so that the result is stored before the processor goes on. Qt deadlocks if such a
    // signal is emitted on the receiver's own thread.
    connect(&processor, &cmd_processor::command, this, &command_receiver::on_command, Qt::BlockingQueuedConnection);
    connect(&processor, &cmd_processor::output, this, [this](const QString& message) {
        outputs << message;
        console << message;
    });
    connect(&processor, &cmd_processor::parse_error, this, [this](const QUuid&, const QString& message) {
        errors << message;
        console << message;
    });
    connect(&processor, &cmd_processor::queue_started, this, [this] { ++started; });
    connect(&processor, &cmd_processor::queue_stopped, this, [this] { ++stopped; });
}

void command_receiver::on_command(const QUuid& ident, uint command_n, size_t commands_total, const QString& line,
                                  const scripting::cmd_id& command, const QStringList& args, const param_list& params,
                                  cmd_processor::execution_mode mode)
{
    call c{ident, command_n, commands_total, line, command, args, params, mode};
    calls.push_back(c);
    if (during) {
        during(c);
    }
    if (answer) {
        // An empty answer stores no result at all.
        if (const auto r = answer(c)) {
            processor_.set_last_result(*r);
        }
    } else {
        processor_.set_last_result({true, args.join(QLatin1Char(' '))});
    }
}

void command_receiver::run(const QStringList& lines)
{
    // Only an end reported after this point counts, not those of earlier runs.
    const int before = stopped;
    QList<std::pair<QUuid, QString>> batch;
    for (const QString& line : lines) {
        batch.append({QUuid::createUuid(), line});
    }
    processor_.enqueue_batch(batch);
    if (!wait_for([&] { return stopped > before; }))
        ADD_FAILURE() << "the processor did not report the end of the run";
}

bool command_receiver::wait_for(const std::function<bool()>& condition)
{
    // A minute, after which a hang becomes a failed check.
    QDeadlineTimer deadline(60000);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return true;
}
