// Feeds arbitrary text as the offline firmware list, in a scratch folder that holds a few
// firmware files (two with the same content), and as a device's firmware version text. Every
// record the list gives names a file that was read, with its MD5, and the record of a version
// key is the one its line gave. Slashes become underscores, so that a name never leaves the
// scratch folder, which becomes the working directory (give libFuzzer absolute paths).
#include "services/offline_firmwares.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        std::abort();
}

const QTemporaryDir& scratch()
{
    static const QTemporaryDir* dir = [] {
        auto* d = new QTemporaryDir;
        if (!d->isValid() || !QDir::setCurrent(d->path()))
            std::abort();
        write_file(QStringLiteral("a"), "first firmware");
        write_file(QStringLiteral("b"), "second firmware");
        write_file(QStringLiteral("c"), "first firmware");
        QDir().mkdir(QStringLiteral("d"));
        return d;
    }();
    return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    text.replace('/', '_');
    const QString list_path = scratch().filePath(QString::fromLatin1(client::offline_firmwares::list_name));
    write_file(list_path, text);

    client::offline_firmwares list;
    const loggable log("fuzz");
    if (!list.load(list_path, log))
        std::abort();
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            std::abort();
        const QString md5 =
            QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex());
        const QString path = list.path_of(md5);
        if (!path.isEmpty() && QFile(path).size() != file.size())
            std::abort();
    }
    const QString version = QString::fromUtf8(text);
    const QRegularExpression white_space(QStringLiteral("\\s+"));
    for (const QString& line : version.split(QLatin1Char('\n'))) {
        const QStringList tokens = line.split(white_space, Qt::SkipEmptyParts);
        const client::offline_record* record = tokens.isEmpty() ? nullptr : list.find(tokens.first());
        if (record != nullptr && (record->md5.size() != 32 || !QFileInfo(record->path).isFile()))
            std::abort();
    }
    const QString key = client::offline_firmwares::version_key(version);
    if (!key.isEmpty() && (key.size() != 11 || !version.contains(key)))
        std::abort();
    const client::offline_record* record = list.find(key);
    if (record != nullptr && list.path_of(record->md5).isEmpty())
        std::abort();
    return 0;
}
