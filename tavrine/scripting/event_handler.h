// The queue and registry of named events: any thread posts an event, the handler's own thread
// takes them in order and hands each one that has an attachment to the listener registered for
// its name. Threads: every operation may be called from any thread; the listener and attachment
// maps and the queue are guarded, and a listener is called with no lock held, on the handler's
// thread.
#pragma once

#include "scripting/latched_thread.h"

#include <QCoreApplication>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <deque>

namespace event {

class listener;

class handler : public background::latched_thread {
    Q_DECLARE_TR_FUNCTIONS(event::handler)

public:
    struct attachment {
        QString event;
        QStringList args;
        QString type;
        QString value;
    };

    struct queued_event {
        QString name;
        QStringList args;
    };

    // By listener name, then by event name: the attachment lines of that event.
    using listing = QMap<QString, QMap<QString, QStringList>>;

    handler();
    // Stops the thread after the event being dispatched; queued events are dropped.
    ~handler() override;

    // Starts the thread; events posted before wait in the queue.
    void launch();
    // One listener per event name; a later registration replaces an earlier one, a null
    // listener removes the name's.
    void register_listener(const QString& name, listener* target);
    void post(const QString& name, const QStringList& args);
    // One attachment per event key; a later one replaces an earlier one.
    void attach(const QString& name, const QStringList& args, const QString& type, const QString& value);
    bool detach(const QString& name, const QStringList& args);
    listing attached_events() const;

    // The name, a space and the arguments joined by spaces.
    static QString key(const QString& name, const QStringList& args);

protected:
    bool process() override;

private:
    mutable QMutex queue_mutex_;
    std::deque<queued_event> queue_;

    mutable QMutex maps_mutex_;
    QMap<QString, listener*> listeners_;
    QMap<QString, attachment> attachments_;
};

}  // namespace event
