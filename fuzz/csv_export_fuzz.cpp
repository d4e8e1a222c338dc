// Arbitrary name, host, user and password values through the task-list export and back
// through the import: each endpoint either reads back the same or is refused with a message.
#include "model/csv/csv_task_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("export.csv"));
    if (size < 1)
        return 0;
    const bool encrypt = (data[0] & 1) != 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    // Values are separated by 0x01 bytes and read as UTF-8.
    const QList<QByteArray> parts = bytes.split('\x01');
    if (parts.size() < 4)
        return 0;

    endpoint e;
    e.name = QString::fromUtf8(parts[0]);
    e.host = QString::fromUtf8(parts[1]);
    e.user = QString::fromUtf8(parts[2]);
    e.password = QString::fromUtf8(parts[3]);
    e.port = parts.size() > 4 ? static_cast<std::uint16_t>(parts[4].size() * 997) : endpoint::default_port;

    const QByteArray key(32, '\x33');
    const csv_export_result written = csv::export_csv(path, {e}, encrypt, key);
    if (written.failed)
        __builtin_trap();
    const csv_import_result read = import_csv(path);
    if (written.written == 0) {
        if (written.messages.size() != 1 || !read.entries.empty())
            __builtin_trap();
        return 0;
    }
    if (read.entries.size() != 1)
        __builtin_trap();
    const csv_decrypted_entry back = csv::decrypt_csv_entry(read.entries.front(), key);
    if (!back.error.isEmpty() || back.ep.name != e.name || back.ep.host != e.host || back.ep.port != e.port ||
        back.ep.user != e.user || back.ep.password != e.password)
        __builtin_trap();
    return 0;
}
