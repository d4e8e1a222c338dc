// One number of a process's /proc status file ("Threads:", "VmHWM:" in KiB), for benchmarks
// that report peak threads and memory; 0 when the process or the key is gone.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

inline long proc_status_value(const QString& pid, const char* key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return 0;
}
