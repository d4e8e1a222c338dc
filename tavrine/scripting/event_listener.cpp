/*
 * Ties a listener to an event handler: subscribe remembers the handler and registers the listener
 * with it, and raise_event posts through it.
 */
#include "scripting/event_listener.h"

#include "scripting/event_handler.h"

#include <utility>

namespace event {

listener::listener(QString name) : name_(std::move(name)) { }

listener::~listener() = default;

void listener::subscribe(const QStringList& events, handler* target)
{
    // Stored even when null, which turns later raise_event calls into no-ops.
    handler_ = target;
    if (target == nullptr) {
        return;
    }
    for (const QString& entry : events) {
        target->register_listener(entry.split(QLatin1Char(' ')).first(), this);
    }
}

void listener::raise_event(const QString& name, const QStringList& args)
{
    if (handler_ != nullptr) {
        handler_->post(name, args);
    }
}

}  // namespace event
