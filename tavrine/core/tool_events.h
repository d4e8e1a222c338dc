// The tool's named events: the flow runner raises them, and whoever listens to raised hears
// them (the command executor's event handler, which plays the macros attached to them). The core
// only wires the two, so an event does not pass through it. GUI thread.
#pragma once

#include "core/event_sink.h"

#include <QObject>
#include <QString>
#include <QStringList>

class tool_events final : public QObject, public event_sink {
    Q_OBJECT

public:
    void raise_event(const QString& name, const QStringList& args) override;

signals:
    void raised(QString name, QStringList args);
};
