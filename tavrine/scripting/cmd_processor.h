// Runs the command language on a thread of its own: lines are split and parsed into command
// records, variables and aliases are kept and resolved, conditionals and substitutions run as
// a small state machine, and every command that is not the processor's own is handed to the
// application core through the signal `command`, which the core connects with
// Qt::BlockingQueuedConnection so that commands execute on the GUI thread one at a time.
// Threads: the public operations may be called from any thread (the GUI thread in the tool);
// the processor parses and executes on its own thread only. The variable, alias and handler
// tables, the echo flag and the last result are guarded, so the core may read or change them
// at any time, inside a command's hand-off or outside it. Parsing and resolution are also
// static functions of their arguments alone, callable on any thread without a processor.
#pragma once

#include "scripting/cmd_id.h"
#include "scripting/latched_thread.h"
#include "scripting/macro_recorder.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The named parameters of a command (--name=value), by name.
using param_list = QMap<QString, QString>;

class cmd_processor : public background::latched_thread {
    Q_OBJECT

public:
    enum class record_kind { definition = 0, command = 1, block = 2, help = 3, output = 4 };
    enum execution_mode { plain = 0, conditional = 1, substitution = 2 };

    struct queued_line {
        QUuid ident;
        QString line;
    };

    struct command_record {
        QUuid ident;
        record_kind kind = record_kind::command;
        QString line;
        scripting::cmd_id command;
        QStringList args;
        param_list params;
        // The command lists of a conditional (condition, then, else) or of a substitution (one
        // per $(...)).
        QList<QList<command_record>> blocks;
        execution_mode mode = plain;

        // Progress of a block, kept in the record itself so that a block nested in another's
        // list never takes the outer block's state for its own: 0 nothing has run, 1 the
        // condition has run, 2 a substitution list has run.
        unsigned phase = 0;
        // Substitution: the result text of each list that has run, in order. A record that came
        // out of a substitution: the results its markers stand for. They are filled in after the
        // record's own references are resolved, so a result (text from outside, perhaps) is
        // never read as a reference.
        QStringList results;
        // Substitution: the record the piece parsed into with markers in place of the $(...);
        // once every list has run it takes the substitution's place, carrying the results.
        QList<command_record> target;
    };

    struct result {
        bool success = false;
        QString text;
    };

    struct script_file {
        bool ok = false;
        QString error;
        QStringList lines;
    };

    struct variable {
        QString value;
        QStringList history;  // earlier values, oldest first
        QDateTime created;
        QDateTime changed;
    };

    struct var_handler_resp {
        bool found = false;
        QString value;
    };

    struct var_handler {
        QString pattern;  // first capture is the reference
        QString separator;  // empty, or where the reference is split into words
        std::function<var_handler_resp(const QStringList&)> callback;
    };

    // The limits of one command's variable resolution, shared by all its texts, and what it
    // reports (limits reached, references not found), in order.
    struct resolution {
        bool limit_hit = false;
        int lookups = 0;
        QStringList reports;
    };

    // A variable handler with its patterns compiled.
    struct compiled_handler {
        var_handler handler;
        QRegularExpression pattern;
        QRegularExpression separator;
    };

    // What parsing one piece gives: a record to queue, or none. A piece that yields none for a
    // fault (an unknown command, a limit) has the error text and the ident of the piece it was
    // found in (a piece of a conditional or substitution has an ident of its own); a blank piece
    // or a comment has neither.
    struct parse_result {
        std::optional<command_record> record;
        QString error;
        QUuid error_ident;
    };

    // The processor's limits and the marker that stands in for a $(...) until its command ran.
    static constexpr int max_alias_depth = 15;
    static constexpr int max_variable_depth = 15;
    static constexpr int max_variables_per_text = 60;
    static constexpr int max_lookups_per_command = max_variables_per_text * (max_variable_depth + 1);
    static constexpr int max_block_depth = 15;
    static QString marker(int index);

    // Starts the thread.
    cmd_processor();
    // Shuts the processor down (shutdown) and drops what was still queued.
    ~cmd_processor() override;

    // Ends the thread after the command under way: nothing queued runs any more. A hand-off
    // to the core that waits for the calling thread is delivered meanwhile, so the receiver
    // must still exist (and may refuse it). Call it from the thread the processor lives on.
    void shutdown();
    // No line or command is queued, parsed or executing.
    bool is_idle() const;
    // Drops every line and command still queued, after the command under way; what is queued
    // later runs as usual. Any thread.
    void drop_queued();

    QUuid register_var_handler(const var_handler& handler);
    bool enqueue(const QUuid& ident, const QString& line, bool defer_wake = false);
    // Queues the lines together: the run they join reports its end (queue_stopped) only after the
    // last of them, never between two of them.
    bool enqueue_batch(const QList<std::pair<QUuid, QString>>& lines);
    QUuid enqueue_command(record_kind kind, const QString& line, const scripting::cmd_id& command,
                          const QStringList& args, const param_list& params);

    void set_last_result(const result& r);
    result last_result() const;

    QMap<QString, QString> aliases() const;
    QMap<QString, variable> variables() const;
    bool remove_alias(const QString& name);
    bool delete_variable(const QString& name);
    void set_variable(const QString& name, const QString& value);
    void define_alias(const QString& name, const QString& expansion);
    bool echo_enabled() const;
    scripting::macro_recorder& macros();

    static bool is_quiet_line(const QString& line);
    // The lines of a UTF-8 script file; a file that is not regular or is larger than
    // max_script_bytes (regular_file.h) is refused with the reason.
    static script_file read_script_lines(const QString& path);

    // Parsing, with the aliases in force and the command tree (scripting::cmddb::build first).
    static QList<queued_line> split_line(const queued_line& line);
    static parse_result parse(const queued_line& piece, const QMap<QString, QString>& aliases, int depth);
    static std::pair<param_list, QStringList> named_params(const QStringList& words, bool keep_first);
    // Replaces the first word by its expansion until it names no alias; false past the limit.
    static bool expand_alias(const QMap<QString, QString>& aliases, QString& first_word, QStringList& args, int depth);
    // Resolution of the references in a text by the handlers, in their order.
    static compiled_handler compile(const var_handler& handler);
    static QString resolve(const QString& text, const QList<compiled_handler>& handlers, int depth, resolution& state);
    // Fills the markers in the record's line, args and parameter values with the results, in one
    // pass, so that a result text that looks like a marker stays as it is.
    static void fill_markers(command_record& record, const QStringList& results);

signals:
    // Rich text: whatever came from outside (names, values, printed lines) is escaped.
    void output(const QString& message);
    void command(const QUuid& ident, uint command_n, size_t commands_total, const QString& line,
                 const scripting::cmd_id& command, const QStringList& args, const param_list& params,
                 cmd_processor::execution_mode mode);
    void parse_error(const QUuid& ident, const QString& message);
    void queue_started();
    void queue_stopped();
    void macro_playback_started(const QString& name);
    void macro_playback_stopped();
    void macro_recording_started(const QString& name);
    void macro_recording_stopped();

private slots:
    void on_macro_error(const QString& message);
    void on_macro_line(const QString& line);
    void on_macro_playback_started(const QString& name);
    void on_macro_playback_stopped();
    void on_macro_recording_started(const QString& name);
    void on_macro_recording_stopped();

protected:
    bool process() override;

private:
    using command_queue = std::deque<command_record>;

    void start_thread();
    // Processor thread, queue_mutex_ held: empties the queues when drop_queued asked for it.
    void drop_queues_locked();
    bool execute(command_record& record);
    bool execute_command(command_record& record);
    bool execute_block(command_record& record);
    bool execute_conditional(command_record& record);
    bool execute_substitution(command_record& record);
    void execute_help(const command_record& record);
    void start_list(const QList<command_record>& list);
    static void hand_results(command_record& record, const QStringList& results);
    void report(const QString& message);
    execution_mode mode_for(const command_record& record) const;
    // A piece parsed with the aliases in force; a fault is reported through parse_error.
    std::optional<command_record> parse_piece(const queued_line& piece);
    // A text resolved by the handlers registered now; its reports are queued as output.
    QString resolve_text(const QString& text, resolution& state);

    static parse_result parse_command(const queued_line& piece, const QString& text,
                                      const QMap<QString, QString>& aliases);
    static parse_result parse_conditional(const queued_line& piece, const QString& text,
                                          const QMap<QString, QString>& aliases, int depth);
    static parse_result parse_substitution(const queued_line& piece, const QString& text,
                                           const QMap<QString, QString>& aliases, int depth);
    // Resolves the command word against the command tree into out; returns the error message,
    // empty on success.
    static QString resolve_path(const queued_line& piece, const QString& text, const QString& command_word,
                                QStringList args, const param_list& params, command_record& out);

    scripting::macro_recorder macros_;
    std::atomic<bool> echo_{true};

    // Variables, aliases, handlers and the last result.
    mutable QMutex data_mutex_;
    QMap<QString, variable> variables_;
    QMap<QString, QString> aliases_;
    QMap<QUuid, compiled_handler> handlers_;
    result last_result_;

    // The queues and counters.
    mutable QMutex queue_mutex_;
    QList<queued_line> lines_;
    command_queue queue_;
    std::vector<command_queue> saved_;
    std::uint32_t command_number_ = 0;
    std::uint64_t commands_total_ = 0;
    // Set by drop_queued until the processor's thread has dropped the queues (guarded by
    // queue_mutex_): only that thread takes anything out of them.
    bool drop_ = false;

    // Processor thread only.
    bool running_ = false;
};

Q_DECLARE_METATYPE(cmd_processor::execution_mode)
