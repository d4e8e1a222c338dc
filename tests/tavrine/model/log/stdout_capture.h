// Captures what the process writes to file descriptor 1 while a function runs.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryFile>
#include <cstdio>
#include <functional>
#include <unistd.h>

inline QByteArray capture_stdout(const std::function<void()>& run)
{
    QTemporaryFile sink;
    if (!sink.open())
        return "capture failed";
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(sink.handle(), 1);
    run();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    QFile result(sink.fileName());
    result.open(QIODevice::ReadOnly);
    return result.readAll();
}
