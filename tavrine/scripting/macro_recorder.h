// Named macros: lines of the command language recorded from the command processor and played
// back into it. Any thread may call it (the processor thread records and plays, the GUI thread
// lists and removes, the event handler plays); the map and the recording state are guarded by
// one mutex, and signals are emitted with it released.
#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

namespace scripting {

class macro_recorder : public QObject {
    Q_OBJECT

public:
    macro_recorder();

    bool start(const QString& name);
    bool stop();
    bool add_line(const QString& line);
    bool contains(const QString& name) const;
    QStringList names() const;
    bool is_recording() const;
    bool remove(const QString& name);
    // Emits playback_started, one macro_line per line and playback_stopped; executes nothing.
    bool play(const QString& name);
    QStringList lines(const QString& name);

signals:
    void error(const QString& message);
    void macro_line(const QString& line);
    void playback_started(const QString& name);
    void playback_stopped();
    void recording_started(const QString& name);
    void recording_stopped();

private:
    bool refuse(const QString& message);

    mutable QMutex mutex_;
    QString current_;
    QMap<QString, QStringList> macros_;
    bool recording_ = false;
};

}  // namespace scripting
