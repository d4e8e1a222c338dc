// What raises or receives named events: the core, the main window and the toolbar-widget
// controller. on_event runs on the event handler's thread and must hand work to other threads
// itself; raise_event may be called from any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace event {

class handler;

class listener {
public:
    explicit listener(QString name);
    virtual ~listener();

    // Keeps the handler and registers this listener under the first space-separated word of
    // each entry.
    virtual void subscribe(const QStringList& events, handler* target);
    virtual void on_event(const QString& name, const QStringList& args, const QString& type, const QString& value) = 0;

    // Posts the event when subscribed; nothing otherwise.
    void raise_event(const QString& name, const QStringList& args);
    const QString& name() const { return name_; }
    handler* event_handler() const { return handler_; }

private:
    handler* handler_ = nullptr;
    QString name_;
};

}  // namespace event
