// Whole files as bytes, for the tool's tests and their fixtures. Any thread.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace test_support {

// The file's bytes; empty when it cannot be read.
inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file's content; false when not every byte was written.
inline bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace test_support
