// MD5 digest of a whole file: the program identity and the SDK library's fingerprint.
#pragma once

#include <QByteArray>
#include <QString>

// The 16 raw digest bytes; empty when the file cannot be opened for reading or is no regular file.
// Callers that show it use toHex().
QByteArray file_md5(const QString& path);
