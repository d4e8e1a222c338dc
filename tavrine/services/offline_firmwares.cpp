/*
 * Reads a list of local firmware files, hashes each file and answers lookups from two maps filled
 * together, one by version key and one by content MD5. load clears both before it opens the list,
 * so a failed load leaves them empty, while a bad line costs only itself.
 */
#include "services/offline_firmwares.h"

#include "model/program/regular_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegExp>
#include <QTextStream>

#include <cerrno>

namespace client {

namespace {

// An empty result means failure, since even an empty file has a 16-byte digest; the caller uses
// unread to tell a failed open from a failed read.
QByteArray regular_file_md5(const QString& path, file_failure& unread)
{
    QFile file;
    if (!open_regular_file(file, path, QIODevice::ReadOnly, &unread))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return {};
    return hash.result();
}

}  // namespace

bool offline_firmwares::load(const QString& list_path, const loggable& log)
{
    records_.clear();
    files_.clear();

    QFile list;
    file_failure unread;
    if (!open_regular_file(list, list_path, QIODevice::ReadOnly | QIODevice::Text, &unread)) {
        if (unread.error_number() == ENOENT)
            log.log(log_level::warning, "File \"%s\" not found: no offline functionality", qUtf8Printable(list_path));
        else
            log.log(log_level::error,
                    "Can't open firmwares file \"%s\": %s: there will be no offline functionality available",
                    qUtf8Printable(list_path), qUtf8Printable(unread.text()));
        return false;
    }

    const QRegExp white_space(QStringLiteral("\\s+"));
    QTextStream stream(&list);
    QString line;
    while (stream.readLineInto(&line)) {
        const QStringList tokens = line.split(white_space, Qt::SkipEmptyParts);
        if (tokens.size() < 4) {
            log.log(log_level::error, "Invalid token count for \"%s\": got %i, expected 4", qUtf8Printable(line),
                    int(tokens.size()));
            continue;
        }
        const QString& path = tokens[1];
        file_failure unread;
        const QByteArray digest = regular_file_md5(path, unread);
        if (digest.isEmpty()) {
            log.log(log_level::error, "Unable to open firmware file \"%s\" for reading: %s", qUtf8Printable(path),
                    qUtf8Printable(unread.failed() ? unread.text() : QStringLiteral("read error")));
            continue;
        }
        offline_record record;
        record.path = path;
        record.md5 = QString::fromLatin1(digest.toHex());
        record.type = tokens[2].toInt();
        record.sdk_type = tokens[3];
        // Two keys may name the same file: they share one entry here but keep a record each.
        files_.insert(record.md5, path);
        records_.insert(tokens[0], record);
    }
    // True means the list was opened, even when no line of it was accepted.
    return true;
}

QString offline_firmwares::version_key(const QString& version)
{
    // Case is ignored in matching, but the captured key keeps the case of the text, and find
    // compares exactly.
    QRegExp pattern(QStringLiteral("^V\\d\\.\\d{2}\\.R\\d{2}\\.(\\w{8}\\.\\d{2}).*$"), Qt::CaseSensitive);
    if (!pattern.exactMatch(version))
        return {};
    return pattern.cap(1);
}

const offline_record* offline_firmwares::find(const QString& key) const
{
    const auto found = records_.constFind(key);
    // The pointer leads into records_, so it must not be kept across another load.
    return found == records_.constEnd() ? nullptr : &found.value();
}

QString offline_firmwares::path_of(const QString& md5) const
{
    return files_.value(md5);
}

}  // namespace client
