/*
 * Runs one device's queue of tasks and describes its variables. queue_ holds the order as uuids,
 * tasks_ owns the tasks, and current_ names the one running, which stays in both until the next
 * advance. The first advance starts the queue, and each later one retires the current task.
 * Dependents are found through the parent uuid stored in each task, not through queue positions.
 */
#include "model/tasks/line.h"

#include "model/records/endpoint.h"
#include "model/tasks/task_variables.h"

#include <QByteArray>

namespace tasks {

line::line(const QString& ident) : ident_(ident) { }

line::~line() = default;

void line::add_task(const task& t)
{
    // task has no default constructor, so operator[] of the map is not available here.
    tasks_.insert_or_assign(t.uuid(), t);
    queue_.append(t.uuid());
}

// With A and B queued, the first call makes A current and removes nothing, the second drops A for
// B, and the third drops B and leaves no current task. Thus queue_size includes the running task,
// and references from current_task end with its removal here.
void line::advance()
{
    if (queue_.isEmpty()) {
        return;
    }
    if (!current_.isEmpty()) {
        queue_.removeOne(current_);
        tasks_.erase(current_);
    }
    current_ = queue_.isEmpty() ? QString() : queue_.first();
}

task& line::current_task()
{
    return tasks_.at(current_);
}

const task& line::current_task() const
{
    return tasks_.at(current_);
}

QMap<QString, QString> line::dependents() const
{
    QMap<QString, QString> out;
    for (const auto& [uuid, t] : tasks_) {
        if (t.parent() == current_) {
            out.insert(uuid, t.type());
        }
    }
    return out;
}

int line::drop_dependents()
{
    QSet<QString> visiting{current_};
    return drop_dependents_of(current_, visiting);
}

// Removes the whole subtree but returns only its first level: with B and C after A and D after B,
// dropping for A removes three tasks and returns 2. Ids are collected first because erasing inside
// the loop over tasks_ would invalidate its iterator.
int line::drop_dependents_of(const QString& uuid, QSet<QString>& visiting)
{
    // A parent chain that loops back must neither recurse forever nor take the current task.
    QList<QString> direct;
    for (const auto& [id, t] : tasks_) {
        if (t.parent() == uuid && !visiting.contains(id)) {
            direct.append(id);
        }
    }
    for (const QString& id : direct) {
        visiting.insert(id);
        drop_dependents_of(id, visiting);
    }
    for (const QString& id : direct) {
        tasks_.erase(id);
        queue_.removeAll(id);
    }
    return direct.size();
}

void line::set_param(const QString& name, const QVariant& value)
{
    params_.insert(name, value);
}

QMap<QString, line::typed_value> line::describe_params() const
{
    QMap<QString, typed_value> out;
    for (auto it = params_.cbegin(); it != params_.cend(); ++it) {
        const QVariant& v = it.value();
        typed_value row;
        // Types are matched exactly, without conversion: an int is listed as not plain, with its
        // type name as the value.
        if (v.userType() == QMetaType::QString) {
            row = {true, QStringLiteral("string"), v.toString()};
        } else if (v.userType() == QMetaType::Bool) {
            row = {true, QStringLiteral("bool"), v.toBool() ? QStringLiteral("true") : QStringLiteral("false")};
        } else if (v.userType() == qMetaTypeId<endpoint>()) {
            row = {true, QStringLiteral("endpoint"), endpoint_text(v.value<endpoint>())};
        } else {
            row = {false, QStringLiteral("---"), QString::fromLatin1(v.typeName())};
        }
        out.insert(it.key(), row);
    }
    // The typed state has no plain text form; it is listed under the names scripts know it by.
    const auto complex = [&out](const QString& name, const char* type) {
        // Runs after the named variables, so a typed entry replaces a variable of the same name.
        out.insert(name, {false, QStringLiteral("---"), QString::fromLatin1(type)});
    };
    if (state_.backend) {
        complex(vars::sdk_instance, "backend_ptr");
        complex(vars::sdk_in_use, "int");
    }
    if (state_.offer)
        complex(vars::new_version, "client::update_resp::firmware_list");
    if (state_.result)
        complex(vars::result, "tasks::common_data");
    return out;
}

}  // namespace tasks
