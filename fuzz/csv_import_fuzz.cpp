// Feeds arbitrary bytes to the CSV task-file import (through a real file, as the tool reads
// it) and to the tokenizer in both of its modes.
#include "model/csv/csv_task_file.h"
#include "model/csv/tokenizer.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("fuzz.csv"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));

    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(bytes);
    }
    const csv_import_result result = import_csv(path);
    for (const csv_entry& entry : result.entries) {
        if (entry.host.isEmpty())
            __builtin_trap();
        csv::decrypt_csv_entry(entry, QByteArray(32, '\x5a'));
    }

    const QString line = QString::fromUtf8(bytes);
    tokenize(line, ',', {});
    tokenize(line, ' ', {QStringLiteral("--")});
    tokenize(line, ' ', {});
    return 0;
}
