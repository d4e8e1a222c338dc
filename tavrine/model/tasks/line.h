// The flow of one device: the queue of operations still to run, the one running now, the
// named variables (task-line variables) the operations read and write, and the typed state the
// core keeps for it (line_state). GUI thread only.
#pragma once

#include "model/tasks/line_state.h"
#include "model/tasks/task.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>
#include <map>

namespace tasks {

class line {
public:
    // One row of the description of a line's variables.
    struct typed_value {
        bool plain = false;  // the value has a plain text form
        QString type;
        QString value;
    };

    explicit line(const QString& ident);
    line(const line&) = default;
    line& operator=(const line&) = default;
    virtual ~line();

    const QString& ident() const { return ident_; }

    // Stores a copy of the task and queues it last.
    void add_task(const task& t);
    // Drops the current task (if any) and makes the next queued one current; on an empty
    // queue nothing changes.
    void advance();
    bool has_current() const { return !current_.isEmpty(); }
    // Throws std::out_of_range when there is no current task.
    task& current_task();
    const task& current_task() const;
    int queue_size() const { return queue_.size(); }

    // uuid -> type name of the tasks that run directly after the current one.
    QMap<QString, QString> dependents() const;
    int dependent_count() const { return dependents().size(); }
    // Removes every task that depends on the current one, however deep; returns how many
    // depended on it directly.
    int drop_dependents();

    QMap<QString, QVariant>& params() { return params_; }
    const QMap<QString, QVariant>& params() const { return params_; }
    void set_param(const QString& name, const QVariant& value);
    // The named variables and the typed state, each under its variable name.
    QMap<QString, typed_value> describe_params() const;

    line_state& state() { return state_; }
    const line_state& state() const { return state_; }

private:
    int drop_dependents_of(const QString& uuid, QSet<QString>& visiting);

    QString ident_;
    QList<QString> queue_;
    std::map<QString, task> tasks_;
    QString current_;
    QMap<QString, QVariant> params_;
    line_state state_;
};

}  // namespace tasks
