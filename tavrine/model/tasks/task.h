// One queued device operation of a flow: its type name, identity, the task it waits for and
// its own parameters.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

namespace tasks {

class task {
public:
    // A new task of the given type with a fresh braced UUID, no parent and no parameters.
    explicit task(const QString& type);
    // A new task that runs after the given one.
    static task task_after(const QString& type, const task& parent);

    task(const task&) = default;
    task(task&&) = default;
    task& operator=(const task&) = default;
    task& operator=(task&&) = default;
    virtual ~task();

    const QString& uuid() const { return uuid_; }
    const QString& type() const { return type_; }
    // The uuid of the task this one runs after; empty when it waits for none.
    const QString& parent() const { return parent_; }
    QMap<QString, QVariant>& params() { return params_; }
    const QMap<QString, QVariant>& params() const { return params_; }

    void set_parent(const task& other);
    void set_param(const QString& name, const QVariant& value);

private:
    QString uuid_;
    QString type_;
    QString parent_;
    QMap<QString, QVariant> params_;
};

}  // namespace tasks
