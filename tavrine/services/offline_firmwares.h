// The offline firmware list: local firmware files by the version key of the devices they fit,
// with which the service client answers update, file and confirm calls without the service.
// Loaded once; GUI thread.
#pragma once

#include "model/log/loggable.h"

#include <QFile>
#include <QMap>
#include <QString>

namespace client {

struct offline_record {
    QString path;  // the firmware file as the list names it
    QString md5;  // lower-case hex MD5 of its content when the list was loaded
    int type = 0;
    QString sdk_type;
};

class offline_firmwares {
public:
    // Looked for in the current working directory.
    static constexpr const char* list_name = "offline_firmwares.list";

    // Each line "<version key> <file> <type> <sdk type> [ignored...]", split at runs of white
    // space. A later line with the same key, or a later file with the same content, replaces
    // the earlier one. Lines that do not fit are logged through log and skipped. False when the
    // list is missing or cannot be opened. Only regular files are read, the list included.
    bool load(const QString& list_path, const loggable& log);

    // The part of a device's firmware version text that keys the list ("V5.00.R02.ABCDEFGH.10..."
    // gives "ABCDEFGH.10"); empty when the version is not of that form.
    static QString version_key(const QString& version);

    const offline_record* find(const QString& key) const;
    // The file whose content had this MD5 at load time; empty when none had.
    QString path_of(const QString& md5) const;
    int size() const { return records_.size(); }

private:
    QMap<QString, offline_record> records_;
    QMap<QString, QString> files_;
};

}  // namespace client
