/*
 * Takes command lines and ready-made records from other threads and works them off on the
 * processor's own thread. Callers append to lines_ or queue_ under queue_mutex_ and then wake the
 * thread; process() turns lines into records, runs the records from the front, and brings back a
 * queue set aside in saved_ once the current one is empty. Only the processor thread removes
 * entries, which is what lets it use the front record without holding the lock. Variables, aliases
 * and handlers sit behind data_mutex_. Signals are emitted here with neither mutex held, so a
 * connected slot may call back into the processor.
 */
#include "scripting/cmd_processor.h"

#include "model/program/regular_file.h"
#include "scripting/cmddb.h"
#include "scripting/commands.h"
#include "scripting/password_args.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>

namespace {

// Arguments of a signal that crosses threads are looked up by their registered type names, so
// these types have to be known before the first command is handed over.
const int meta_types[] = {
    qRegisterMetaType<scripting::cmd_id>("scripting::cmd_id"),
    qRegisterMetaType<param_list>("param_list"),
    qRegisterMetaType<size_t>("size_t"),
    qRegisterMetaType<cmd_processor::execution_mode>("cmd_processor::execution_mode"),
};

bool is(const scripting::cmd_id& id, scripting::commands command)
{
    return id == scripting::cmd_id::make(command);
}

// The echo command's words; anything else is refused.
std::optional<bool> read_switch(const QString& text)
{
    static const QStringList off = {"no", "0", "false", "off", "disable", "disabled"};
    static const QStringList on = {"yes", "1", "true", "on", "enable", "enabled"};
    // Case does not matter, so "OFF" and "off" both give false; an empty text is in neither list
    // and gives no value.
    const QString word = text.toLower();
    if (off.contains(word)) {
        return false;
    }
    if (on.contains(word)) {
        return true;
    }
    return std::nullopt;
}

}  // namespace

cmd_processor::cmd_processor()
{
    (void)meta_types;
    // These are automatic connections: a signal the recorder emits on the processor thread is
    // delivered later, through the event loop of the thread this object lives in.
    connect(&macros_, &scripting::macro_recorder::error, this, &cmd_processor::on_macro_error);
    connect(&macros_, &scripting::macro_recorder::macro_line, this, &cmd_processor::on_macro_line);
    connect(&macros_, &scripting::macro_recorder::playback_started, this, &cmd_processor::on_macro_playback_started);
    connect(&macros_, &scripting::macro_recorder::playback_stopped, this, &cmd_processor::on_macro_playback_stopped);
    connect(&macros_, &scripting::macro_recorder::recording_started, this, &cmd_processor::on_macro_recording_started);
    connect(&macros_, &scripting::macro_recorder::recording_stopped, this, &cmd_processor::on_macro_recording_stopped);
    // For ${name} the capture is "name". The callback takes data_mutex_ itself, so resolution must
    // never run while that mutex is held.
    register_var_handler({QStringLiteral("\\$\\{(\\w+)\\}"), QString(), [this](const QStringList& words) {
                              QMutexLocker lock(&data_mutex_);
                              auto it = variables_.constFind(words.value(0));
                              if (it == variables_.constEnd()) {
                                  return var_handler_resp{false, QString()};
                              }
                              return var_handler_resp{true, it->value};
                          }});
    // Comes last so that the new thread finds the connections and the ${...} handler already in
    // place.
    start_thread();
}

cmd_processor::~cmd_processor()
{
    // Must happen here: once this body ends the queues and mutexes are destroyed, and a thread
    // still running would use them.
    shutdown();
}

void cmd_processor::shutdown()
{
    // The queues stay as they are until the thread has ended: the command under way is the
    // queue's head, and its hand-off to the core points into it.
    state_.set_running(false);
    // The flag is cleared before the wake, so a sleeping thread that wakes up already sees that it
    // has to end.
    wake();
    // A command may be waiting for this thread to run it (a blocking queued call to an object
    // of this thread); deliver it, or waiting for the processor thread would never end.
    while (!wait(QDeadlineTimer(20))) {
        // The wait gives up every 20 ms to let this delivery run. Posted events can be sent only
        // for objects of the calling thread, so on another thread the loop merely waits; the
        // MetaCall filter leaves timers, input and other events undelivered.
        if (QThread::currentThread() == thread()) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        }
    }
}

void cmd_processor::drop_queues_locked()
{
    if (!drop_) {
        return;
    }
    drop_ = false;
    lines_.clear();
    queue_.clear();
    saved_.clear();
}

void cmd_processor::drop_queued()
{
    {
        // Only sets a flag, because the processor thread may be reading the front record without
        // the lock; that thread empties the queues between two commands.
        QMutexLocker lock(&queue_mutex_);
        drop_ = true;
    }
    wake();
}

bool cmd_processor::is_idle() const
{
    QMutexLocker lock(&queue_mutex_);
    // A command stays at the front of queue_ while it runs, so it counts as work until it has
    // finished.
    return lines_.isEmpty() && queue_.empty() && saved_.empty();
}

void cmd_processor::start_thread()
{
    // After shutdown() has cleared the flag this does nothing, so a late enqueue leaves its line
    // in the queue without reviving the thread.
    if (!isRunning() && state_.is_running()) {
        start(QThread::InheritPriority);
    }
}

QUuid cmd_processor::register_var_handler(const var_handler& handler)
{
    const QUuid key = QUuid::createUuid();
    // The patterns are compiled once, before the lock is taken. The map is sorted by its random
    // keys, so handlers are not applied in the order of their registration.
    const compiled_handler entry = compile(handler);
    QMutexLocker lock(&data_mutex_);
    handlers_.insert(key, entry);
    return key;
}

bool cmd_processor::enqueue(const QUuid& ident, const QString& line, bool defer_wake)
{
    start_thread();
    {
        QMutexLocker lock(&queue_mutex_);
        lines_.append({ident, line});
    }
    // With defer_wake the line just lies in lines_ until a pass already under way or a later wake
    // picks it up.
    if (!defer_wake) {
        wake();
    }
    return true;
}

bool cmd_processor::enqueue_batch(const QList<std::pair<QUuid, QString>>& lines)
{
    start_thread();
    {
        // All at once: a processor at work meanwhile would otherwise find the queue empty after
        // the lines appended so far and report the end of the run before the batch's last lines.
        QMutexLocker lock(&queue_mutex_);
        for (const auto& entry : lines) {
            lines_.append({entry.first, entry.second});
        }
    }
    wake();
    return true;
}

// Skips parsing: the record goes straight into queue_, ahead of lines not parsed yet. If queues
// are set aside in saved_, it also runs before they resume, since they return only when queue_ is
// empty.
QUuid cmd_processor::enqueue_command(record_kind kind, const QString& line, const scripting::cmd_id& command,
                                     const QStringList& args, const param_list& params)
{
    command_record record;
    record.ident = QUuid::createUuid();
    record.kind = kind;
    record.line = line;
    record.command = command;
    record.args = args;
    record.params = params;
    const QUuid ident = record.ident;
    {
        QMutexLocker lock(&queue_mutex_);
        ++commands_total_;
        queue_.push_back(std::move(record));
    }
    wake();
    return ident;
}

void cmd_processor::set_last_result(const result& r)
{
    QMutexLocker lock(&data_mutex_);
    last_result_ = r;
}

cmd_processor::result cmd_processor::last_result() const
{
    QMutexLocker lock(&data_mutex_);
    return last_result_;
}

bool cmd_processor::echo_enabled() const
{
    return echo_;
}

scripting::macro_recorder& cmd_processor::macros()
{
    return macros_;
}

bool cmd_processor::is_quiet_line(const QString& line)
{
    // Only the very first character counts: "@cmd" is quiet, " @cmd" is not.
    return line.startsWith(QLatin1Char('@'));
}

cmd_processor::script_file cmd_processor::read_script_lines(const QString& path)
{
    const regular_file_content content = read_regular_file(path, max_script_bytes);
    if (!content.ok) {
        return {false, content.error, {}};
    }
    // For example, "a\r\n\r\nb\n" splits into "a\r", "\r", "b" and "", and ends up as "a", "" and
    // "b". An empty file splits into one empty text and so gives no lines; splitting yields at
    // least one element, so last() is valid.
    script_file script{true, QString(), QString::fromUtf8(content.data).split(QLatin1Char('\n'))};
    // A line feed ends a line; the text after the last one is a line only when it is not empty.
    if (script.lines.last().isEmpty()) {
        script.lines.removeLast();
    }
    for (QString& line : script.lines) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
    }
    return script;
}

void cmd_processor::on_macro_error(const QString& message)
{
    emit output(message.toHtmlEscaped());
}

void cmd_processor::on_macro_line(const QString& line)
{
    // A played line joins the end of lines_ like a typed one and is parsed with the aliases in
    // force at that time.
    enqueue(QUuid::createUuid(), line);
}

void cmd_processor::on_macro_playback_started(const QString& name)
{
    emit macro_playback_started(name);
}

void cmd_processor::on_macro_playback_stopped()
{
    emit macro_playback_stopped();
}

void cmd_processor::on_macro_recording_started(const QString& name)
{
    emit macro_recording_started(name);
}

void cmd_processor::on_macro_recording_stopped()
{
    emit macro_recording_stopped();
}

// One pass: carry out a requested drop, parse every waiting line, then execute records until none
// is left or the thread is told to end. The result is false only if the pass found nothing to do.
bool cmd_processor::process()
{
    bool idle = false;
    {
        QMutexLocker lock(&queue_mutex_);
        drop_queues_locked();
        // saved_ needs no test: the execution loop refills queue_ from it before a pass ends, so
        // an empty queue_ here means nothing is set aside.
        idle = lines_.isEmpty() && queue_.empty();
        // The counters are reset under the same lock as the emptiness test; otherwise a record
        // that enqueue_command counts in between would lose its count.
        if (idle && running_) {
            command_number_ = 0;
            commands_total_ = 0;
        }
    }
    if (idle) {
        if (running_) {
            running_ = false;
            emit queue_stopped();
        }
        return false;
    }

    // All waiting lines are parsed before the first record runs, so commands_total_ already covers
    // them when the first command is announced.
    while (state_.is_running()) {
        queued_line entry;
        {
            QMutexLocker lock(&queue_mutex_);
            if (lines_.isEmpty()) {
                break;
            }
            entry = lines_.first();
        }
        std::vector<command_record> parsed;
        for (const queued_line& piece : split_line(entry)) {
            std::optional<command_record> record = parse_piece(piece);
            if (record) {
                parsed.push_back(std::move(*record));
            }
        }
        // The line leaves its queue only with its records in theirs, so the processor never
        // looks idle while a line is being parsed. Only this thread takes lines out.
        QMutexLocker lock(&queue_mutex_);
        lines_.removeFirst();
        for (command_record& record : parsed) {
            if (record.kind != record_kind::output) {
                ++commands_total_;
            }
            queue_.push_back(std::move(record));
        }
    }

    {
        QMutexLocker lock(&queue_mutex_);
        // Blank lines, comments and faulty lines give no record, so a pass with nothing else
        // announces no run. Once a run is announced, running_ keeps queue_started from being
        // repeated until queue_stopped.
        if (queue_.empty()) {
            return true;
        }
    }
    if (!running_) {
        running_ = true;
        emit queue_started();
    }

    while (state_.is_running()) {
        command_record* head = nullptr;
        {
            QMutexLocker lock(&queue_mutex_);
            if (queue_.empty()) {
                return true;
            }
            // Other threads only append, and a deque keeps its elements in place when it grows.
            head = &queue_.front();
        }
        // Runs without queue_mutex_, since a command may take long and the core may enqueue more
        // lines meanwhile.
        const bool finished = execute(*head);
        QMutexLocker lock(&queue_mutex_);
        // False means the front must not be removed. After a stop, for example, queue_ was
        // cleared, and a record another thread appended since then would be popped without having
        // run.
        if (finished && !queue_.empty()) {
            queue_.pop_front();
        }
        drop_queues_locked();
        // The queue set aside last resumes first. It is a loop because a saved queue can be empty
        // itself: with saved_ holding A and then an empty queue, the empty one is passed over and
        // A continues.
        while (queue_.empty() && !saved_.empty()) {
            queue_ = std::move(saved_.back());
            saved_.pop_back();
        }
    }
    return true;
}

bool cmd_processor::execute(command_record& record)
{
    switch (record.kind) {
    case record_kind::definition:
        // A definition carries its name and text as the first entry of params; firstKey() and
        // first() need a non-empty map, hence the test.
        if (is(record.command, scripting::alias_definition) && !record.params.isEmpty()) {
            const QString name = record.params.firstKey();
            const QString expansion = record.params.first();
            define_alias(name, expansion);
            if (echo_) {
                // An alias for a command with its password says so without the password.
                emit output(tr("%1 is now alias for \"%2\"")
                                .arg(name.toHtmlEscaped(),
                                     scripting::mask_password_args(expansion, aliases()).toHtmlEscaped()));
            }
        } else if (is(record.command, scripting::variable_assignment) && !record.params.isEmpty()) {
            const QString name = record.params.firstKey();
            const QString value = record.params.first();
            // The value is stored as written. References inside it are resolved each time the
            // variable is used, so they follow later changes.
            set_variable(name, value);
            if (echo_) {
                // Passing both texts to one arg() call fills both places in a single pass, so a
                // name or value containing %1 or %2 is shown unchanged.
                emit output(tr("%1 set to \"%2\"").arg(name.toHtmlEscaped(), value.toHtmlEscaped()));
            }
        } else {
            emit output(tr("Internal error: incorrect command"));
        }
        return true;
    case record_kind::command:
        return execute_command(record);
    case record_kind::block:
        return execute_block(record);
    case record_kind::help:
        execute_help(record);
        return true;
    case record_kind::output:
        if (!record.results.isEmpty()) {
            fill_markers(record, record.results);
        }
        emit output(record.line.toHtmlEscaped());
        return true;
    }
    return true;
}

// The order of the tests decides what a recording captures: macro_record, macro_stop and echo take
// effect even while recording, whereas macro_run, stop and everything after them are stored as
// lines.
bool cmd_processor::execute_command(command_record& record)
{
    std::uint64_t total = 0;
    std::uint32_t number = 0;
    {
        QMutexLocker lock(&queue_mutex_);
        total = commands_total_;
        number = ++command_number_;
    }

    if (is(record.command, scripting::macro_record)) {
        if (!macros_.start(record.args.value(0))) {
            QMutexLocker lock(&queue_mutex_);
            // Without this the commands that follow would be executed instead of recorded.
            // Clearing also destroys the record that was passed in, so it must not be touched
            // afterwards.
            queue_.clear();
            return false;
        }
        return true;
    }
    if (is(record.command, scripting::macro_stop)) {
        macros_.stop();
        return true;
    }
    if (is(record.command, scripting::macro_run) && !macros_.is_recording()) {
        macros_.play(record.args.value(0));
        return true;
    }
    if (is(record.command, scripting::echo)) {
        const std::optional<bool> on = read_switch(record.args.value(0));
        if (on) {
            echo_ = *on;
        } else {
            emit output(tr("Unsupported value: %1").arg(record.args.value(0)).toHtmlEscaped());
        }
        return true;
    }
    if (macros_.is_recording()) {
        // The line is stored before its references are resolved, so each playback uses the values
        // of its own time.
        macros_.add_line(record.line);
        return true;
    }
    if (is(record.command, scripting::stop)) {
        QMutexLocker lock(&queue_mutex_);
        // Clears the current queue only. Inside a block's list, process() then continues with the
        // queue set aside in saved_. The record is gone after this, so return at once.
        queue_.clear();
        return false;
    }

    // One state serves all arguments and parameters, so the lookup limit applies to the whole
    // command. After it is hit, the remaining texts come back unresolved.
    resolution state;
    QStringList args;
    args.reserve(record.args.size());
    for (const QString& arg : record.args) {
        args.append(resolve_text(arg, state));
    }
    param_list params;
    for (auto it = record.params.cbegin(); it != record.params.cend(); ++it) {
        params.insert(it.key(), resolve_text(it.value(), state));
    }
    if (state.limit_hit) {
        emit parse_error(record.ident, tr("Processing limit reached (%1)").arg(tr("variables")));
    }
    if (!record.results.isEmpty()) {
        // fill_markers works on a whole record, so the resolved texts are put back first; it fills
        // record.line as well, which is emitted below.
        record.args = args;
        record.params = params;
        fill_markers(record, record.results);
        args = record.args;
        params = record.params;
    }

    const execution_mode mode = mode_for(record);
    emit command(record.ident, number, static_cast<size_t>(total), record.line, record.command, args, params, mode);
    return true;
}

cmd_processor::execution_mode cmd_processor::mode_for(const command_record& record) const
{
    QMutexLocker lock(&queue_mutex_);
    if (saved_.empty() || saved_.back().empty()) {
        return record.mode;
    }
    // The front of the queue set aside last is the record that was under way at that moment. If it
    // is a substitution, the commands of its list are announced as such; otherwise they keep their
    // own mode.
    return saved_.back().front().mode == substitution ? substitution : record.mode;
}

void cmd_processor::execute_help(const command_record& record)
{
    QStringList names;
    {
        scripting::cmddb::read_access access;
        const scripting::cmddb::tree_level* level = &access.tree();
        // Stands for the level below an unknown word. It is static so the pointer stays valid, and
        // being empty it makes further words fail too, which ends in "No subcommands".
        static const scripting::cmddb::tree_level nothing;
        for (const QString& word : record.args) {
            auto it = level->constFind(word);
            level = it == level->constEnd() ? &nothing : &it->children;
        }
        for (auto it = level->cbegin(); it != level->cend(); ++it) {
            if (!it->hidden && !it.key().isEmpty()) {
                names.append(it.key().toHtmlEscaped());
            }
        }
        // An empty key stands for a free argument at this level; it has no name to list, so the
        // loop above leaves it out.
        if (level->contains(QString())) {
            names.append(QStringLiteral("&lt;") + tr("argument as the next subcommand") + QStringLiteral("&gt;"));
        }
    }
    const QString listing = names.isEmpty()
        ? QStringLiteral("<span style=\"color: gray;\">%1</span>").arg(tr("No subcommands"))
        : names.join(QStringLiteral(", "));
    emit output(QStringLiteral("[ <span style=\"color: blue; font-weight: bold;\">%1</span> ]: %2")
                    .arg(record.args.join(QLatin1Char('.')).toHtmlEscaped(), listing));
}

std::optional<cmd_processor::command_record> cmd_processor::parse_piece(const queued_line& piece)
{
    // aliases() returns a copy, so parsing needs no lock. An alias whose definition is still
    // queued does not apply yet.
    parse_result parsed = parse(piece, aliases(), 0);
    if (!parsed.error.isEmpty()) {
        emit parse_error(parsed.error_ident, parsed.error);
    }
    return std::move(parsed.record);
}

QString cmd_processor::resolve_text(const QString& text, resolution& state)
{
    QList<compiled_handler> handlers;
    {
        QMutexLocker lock(&data_mutex_);
        // Copied so that the lock is released before callbacks run; the ${...} handler locks the
        // same mutex and would otherwise block forever.
        handlers = handlers_.values();
    }
    const QString resolved = resolve(text, handlers, 0, state);
    for (const QString& message : std::as_const(state.reports)) {
        report(message);
    }
    // The state is shared with the command's next text, which would otherwise report the same
    // messages again; the limit and the lookup count are kept.
    state.reports.clear();
    return resolved;
}

void cmd_processor::report(const QString& message)
{
    if (!echo_) {
        return;
    }
    command_record record;
    record.ident = QUuid::createUuid();
    record.kind = record_kind::output;
    record.line = message;
    QMutexLocker lock(&queue_mutex_);
    // Appended at the back, so the message is printed after the records already waiting. The
    // caller's reference to the front record survives, as a deque does not move its elements when
    // it grows at the end.
    queue_.push_back(std::move(record));
}
