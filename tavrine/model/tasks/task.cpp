/*
 * Builds tasks under random UUIDs; the parent link is a stored uuid, not a pointer, so it stays
 * valid when tasks are copied or moved.
 */
#include "model/tasks/task.h"

#include <QUuid>

namespace tasks {

task::task(const QString& type) : uuid_(QUuid::createUuid().toString()), type_(type) { }

task task::task_after(const QString& type, const task& parent)
{
    task t(type);
    t.set_parent(parent);
    return t;
}

task::~task() = default;

void task::set_parent(const task& other)
{
    parent_ = other.uuid_;
}

// A second value under the same name replaces the first.
void task::set_param(const QString& name, const QVariant& value)
{
    params_.insert(name, value);
}

}  // namespace tasks
