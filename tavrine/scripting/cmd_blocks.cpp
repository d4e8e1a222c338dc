// Conditionals and substitutions: the block records that swap the command queue for one of
// their lists and back.
#include "scripting/cmd_processor.h"

#include <QMutexLocker>

namespace {

const QRegularExpression& marker_pattern()
{
    static const QRegularExpression re(QStringLiteral("-//(\\d+)//-"));
    return re;
}

QString filled(const QString& text, const QStringList& results)
{
    if (!text.contains(QLatin1String("-//"))) {
        return text;
    }
    QString out;
    int last = 0;
    auto it = marker_pattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        bool ok = false;
        const int index = match.captured(1).toInt(&ok);
        if (!ok || index >= results.size()) {
            continue;
        }
        out += text.midRef(last, match.capturedStart(0) - last);
        out += results.at(index);
        last = match.capturedEnd(0);
    }
    out += text.midRef(last);
    return out;
}

}  // namespace

void cmd_processor::fill_markers(command_record& record, const QStringList& results)
{
    record.line = filled(record.line, results);
    for (QString& arg : record.args) {
        arg = filled(arg, results);
    }
    for (auto it = record.params.begin(); it != record.params.end(); ++it) {
        it.value() = filled(it.value(), results);
    }
}

void cmd_processor::hand_results(command_record& record, const QStringList& results)
{
    record.results = results;
    for (QList<command_record>& list : record.blocks) {
        for (command_record& inner : list) {
            hand_results(inner, results);
        }
    }
}

void cmd_processor::start_list(const QList<command_record>& list)
{
    // Called with the block at the head of the current queue: the queue (block included) is
    // saved and comes back when the list has run.
    QMutexLocker lock(&queue_mutex_);
    saved_.push_back(std::move(queue_));
    queue_ = command_queue(list.cbegin(), list.cend());
}

bool cmd_processor::execute_block(command_record& record)
{
    switch (record.mode) {
    case conditional:
        return execute_conditional(record);
    case substitution:
        return execute_substitution(record);
    case plain:
        break;
    }
    return true;
}

bool cmd_processor::execute_conditional(command_record& record)
{
    if (record.phase == 0) {
        record.phase = 1;
        start_list(record.blocks.value(0));
        return false;
    }
    const bool success = last_result().success;
    QList<command_record> chosen;
    if (success) {
        chosen = record.blocks.value(1);
    } else if (record.blocks.size() > 2) {
        chosen = record.blocks.at(2);
    }
    QMutexLocker lock(&queue_mutex_);
    queue_.pop_front();  // the conditional itself; the record is gone from here on
    saved_.push_back(std::move(queue_));
    queue_ = command_queue(chosen.cbegin(), chosen.cend());
    return false;
}

bool cmd_processor::execute_substitution(command_record& record)
{
    if (record.phase != 0) {
        record.phase = 0;
        record.results.append(last_result().text);
    }
    if (record.results.size() >= record.blocks.size()) {
        // Every list has run: the record becomes what the piece parsed into, carrying the
        // results for its markers. It stays at the head and executes as that record at its
        // next turn.
        if (record.target.isEmpty()) {
            return true;
        }
        command_record next = record.target.value(0);
        hand_results(next, record.results);
        record = std::move(next);
        return false;
    }
    record.phase = 2;
    // Each marker takes its own command's result: a command that stores none (a plug-in's)
    // leaves an empty text instead of the result of whatever ran before it.
    set_last_result({});
    start_list(record.blocks.at(record.results.size()));
    return false;
}
