// Opens and reads files that must be regular files: a FIFO, a device or a folder is refused at
// once, since reading one could block or never end, and a whole-file read is bounded in size.
// Any thread.
#pragma once

#include "model/program/file_failure.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Opens path into file when it is a regular file (after symbolic links). The type is checked
// on what was opened, not on the name, and opening never waits for a FIFO's writer. A name
// holding a NUL, which the system would cut short, is refused too. why, when given, says why the
// file was not opened.
bool open_regular_file(QFile& file, const QString& path, QIODevice::OpenMode mode, file_failure* why = nullptr);

// The largest script file (command language or Lua) the tool reads.
constexpr qint64 max_script_bytes = 8 * 1024 * 1024;

struct regular_file_content {
    bool ok = false;
    QByteArray data;
    // Why the file was not read; empty when ok.
    QString error;
};

// Says why an opened file may not be read (the reason), or nullptr when it may.
using descriptor_judge = const char* (*)(int fd) noexcept;

// The whole content of a regular file of at most max_bytes bytes. judge, when given, decides on
// the file as opened, before anything is read: the name may lead elsewhere by then.
regular_file_content read_regular_file(const QString& path, qint64 max_bytes, descriptor_judge judge = nullptr);
