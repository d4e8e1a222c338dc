/*
 * Keeps named lists of command lines and hands them out again as signals. A recording goes start,
 * add_line for each line, stop; play and lines then read a list by its name. A refused call
 * changes nothing, emits error and shows the failure in its return value.
 */
#include "scripting/macro_recorder.h"

#include <QMutexLocker>

namespace scripting {

macro_recorder::macro_recorder() = default;

// Callers unlock first: a directly connected receiver runs inside the emit, and if it called back
// into the recorder it would wait for ever on the non-recursive mutex.
bool macro_recorder::refuse(const QString& message)
{
    emit error(message);
    return false;
}

bool macro_recorder::start(const QString& name)
{
    {
        QMutexLocker lock(&mutex_);
        if (recording_) {
            lock.unlock();
            return refuse(tr("Already recording"));
        }
        if (name.isEmpty()) {
            lock.unlock();
            return refuse(tr("Empty name is not allowed"));
        }
        if (macros_.contains(name)) {
            lock.unlock();
            return refuse(tr("Name already exists"));
        }
        // No map entry is made yet: the first add_line creates it, so a recording stopped without
        // a line leaves its name free.
        current_ = name;
        recording_ = true;
    }
    emit recording_started(name);
    return true;
}

bool macro_recorder::stop()
{
    {
        QMutexLocker lock(&mutex_);
        if (!recording_) {
            lock.unlock();
            return refuse(tr("No active recording"));
        }
        current_.clear();
        recording_ = false;
    }
    emit recording_stopped();
    return true;
}

bool macro_recorder::add_line(const QString& line)
{
    QMutexLocker lock(&mutex_);
    if (!recording_) {
        lock.unlock();
        return refuse(tr("No active recording"));
    }
    macros_[current_].append(line);
    return true;
}

bool macro_recorder::contains(const QString& name) const
{
    QMutexLocker lock(&mutex_);
    return macros_.contains(name);
}

QStringList macro_recorder::names() const
{
    QMutexLocker lock(&mutex_);
    return macros_.keys();
}

bool macro_recorder::is_recording() const
{
    QMutexLocker lock(&mutex_);
    return recording_;
}

bool macro_recorder::remove(const QString& name)
{
    QMutexLocker lock(&mutex_);
    // Otherwise the macro being recorded could go, and the next add_line would recreate it with
    // only the later lines.
    if (recording_) {
        lock.unlock();
        return refuse(tr("Can't remove while recording"));
    }
    if (macros_.remove(name) == 0) {
        lock.unlock();
        return refuse(tr("No such recording"));
    }
    return true;
}

bool macro_recorder::play(const QString& name)
{
    QStringList lines;
    {
        QMutexLocker lock(&mutex_);
        if (recording_) {
            lock.unlock();
            return refuse(tr("Macro already running"));
        }
        auto it = macros_.constFind(name);
        if (it == macros_.constEnd()) {
            lock.unlock();
            return refuse(tr("No such recording"));
        }
        // With its own copy the loop runs unlocked, so receivers may call the recorder, even to
        // remove this macro.
        lines = it.value();
    }
    emit playback_started(name);
    for (const QString& line : lines) {
        emit macro_line(line);
    }
    emit playback_stopped();
    return true;
}

QStringList macro_recorder::lines(const QString& name)
{
    QMutexLocker lock(&mutex_);
    auto it = macros_.constFind(name);
    if (it == macros_.constEnd()) {
        lock.unlock();
        refuse(tr("No such recording"));
        return {};
    }
    return it.value();
}

}  // namespace scripting
