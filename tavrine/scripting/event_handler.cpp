/*
 * Queues posted events and dispatches them one per process() call, finding the listener by event
 * name and the attachment by name plus arguments. The queue and the two maps have separate mutexes
 * that are never held together, so no lock order has to be kept.
 */
#include "scripting/event_handler.h"

#include "scripting/event_listener.h"

#include <QMutexLocker>

namespace event {

handler::handler() = default;

// Stops here and not in the base class, because the thread calls process(), which needs this
// class's queue and maps intact.
handler::~handler()
{
    stop();
}

void handler::launch()
{
    start(QThread::InheritPriority);
}

// attach, detach and process must all build keys here. Without arguments the key still ends in the
// space: "done" gives "done ".
QString handler::key(const QString& name, const QStringList& args)
{
    return name + QLatin1Char(' ') + args.join(QLatin1Char(' '));
}

void handler::register_listener(const QString& name, listener* target)
{
    QMutexLocker lock(&maps_mutex_);
    if (target == nullptr) {
        listeners_.remove(name);
    } else {
        listeners_.insert(name, target);
    }
}

void handler::post(const QString& name, const QStringList& args)
{
    {
        QMutexLocker lock(&queue_mutex_);
        queue_.push_back({name, args});
    }
    // Woken after the queue lock is released, so the thread does not run straight into it.
    wake();
}

void handler::attach(const QString& name, const QStringList& args, const QString& type, const QString& value)
{
    QMutexLocker lock(&maps_mutex_);
    attachments_.insert(key(name, args), {name, args, type, value});
}

bool handler::detach(const QString& name, const QStringList& args)
{
    QMutexLocker lock(&maps_mutex_);
    return attachments_.remove(key(name, args)) > 0;
}

handler::listing handler::attached_events() const
{
    QMutexLocker lock(&maps_mutex_);
    listing out;
    for (auto it = listeners_.cbegin(); it != listeners_.cend(); ++it) {
        // operator[] adds an empty list, so an event without attachments is still listed.
        out[it.value()->name()][it.key()];
    }
    for (const attachment& a : attachments_) {
        const auto owner = listeners_.constFind(a.event);
        if (owner == listeners_.constEnd()) {
            // An attachment whose event has no listener is left out of the listing but stays
            // stored.
            continue;
        }
        out[owner.value()->name()][a.event].append(
            tr("args: \"%1\", type: \"%2\", value: \"%3\"").arg(a.args.join(QLatin1Char(' ')), a.type, a.value));
    }
    return out;
}

bool handler::process()
{
    queued_event next;
    {
        QMutexLocker lock(&queue_mutex_);
        if (queue_.empty()) {
            return false;
        }
        next = std::move(queue_.front());
        queue_.pop_front();
    }
    listener* target = nullptr;
    attachment action;
    {
        QMutexLocker lock(&maps_mutex_);
        target = listeners_.value(next.name);
        const auto it = attachments_.constFind(key(next.name, next.args));
        if (target == nullptr || it == attachments_.constEnd()) {
            // The event is dropped, yet the result is true, since false means only that the queue
            // was empty.
            return true;
        }
        // Copied so that a detach during on_event cannot affect the values passed.
        action = it.value();
    }
    target->on_event(next.name, next.args, action.type, action.value);
    return true;
}

}  // namespace event
