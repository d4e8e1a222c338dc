// Where the flow runner raises the tool's named events; the tool's events (tool_events.h)
// implement it. GUI thread.
#pragma once

#include <QString>
#include <QStringList>

class event_sink {
public:
    // "task_done" {flow}, "tasks_done" {}, "scanner_done" {} then {"manual"|"autostop"}.
    virtual void raise_event(const QString& name, const QStringList& args) = 0;

protected:
    ~event_sink() = default;
};
