// CSV task files: one device a line, read into endpoints with per-line messages, and the
// task-list export that writes them back (passwords optionally in an AES envelope under the
// export key).
#pragma once

#include "model/records/endpoint.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <list>

struct csv_entry : endpoint {
    csv_entry() = default;
    csv_entry(const csv_entry& other);
    csv_entry& operator=(const csv_entry& other);
    ~csv_entry();

    // The file marks the password as the Base64 text of an envelope under the export key (flag 1).
    bool encrypted = false;
    // The entry's line in the file, counted from 1.
    std::int32_t line = 0;
};

struct csv_message {
    // The line in the file, counted from 1.
    std::int32_t line = 0;
    QString text;
    // The line was left out of the list (as opposed to mended or blank).
    bool skipped = false;
    // Of a line left out: why, without the note that it is skipped.
    QString reason{};
};

// A task file is read whole before it is parsed; no list of devices comes near this size.
constexpr qint64 csv_max_file_size = qint64(64) << 20;

struct csv_import_result {
    ~csv_import_result();

    bool failed = false;
    QString error;
    std::list<csv_message> messages;
    std::list<csv_entry> entries;
    // 0 not known yet, 1 four fields, 2 five fields, 3 six fields.
    std::int32_t format = 0;
};

// Forms by field count: 4 host,port,user,pass; 5 name first; 6 name first and an encrypted flag
// before the password. The first line with 4, 5 or 6 fields fixes the form; when its fields are the
// form's field names ("host,port,user,password", "name,host,...", "pass" for "password") it is a
// header and noted, not read. Any other line that gives no device (a wrong field count, lines
// before the form included; an encrypted flag other than 0 or 1; no host; a port that is not a
// number from 1 to 65535) is left out with a message marked skipped. Only a file that cannot be
// read fails as a whole ("File not found", or why else it cannot be read); any other problem skips
// or mends its line and is reported in the messages, whose texts are translated ("csv" context).
// The file may be a pipe or a FIFO: it is read to the end of its stream, and opening never waits
// for a writer (a FIFO that no program writes to fails at once). Files that are neither regular
// nor a pipe, and files beyond csv_max_file_size, fail.
csv_import_result import_csv(const QString& path);

// The endpoint an imported entry stands for: mtype 0, password in clear text. An encrypted
// password is opened with the key; error is empty on success and says what was wrong with the
// password field otherwise (the password is then left empty).
struct csv_decrypted_entry {
    endpoint ep;
    QString error;
};
namespace csv {
csv_decrypted_entry decrypt_csv_entry(const csv_entry& entry, const QByteArray& key);
}  // namespace csv

struct csv_export_result {
    // The file could not be written whole; an existing file is left as it was and written is 0.
    bool failed = false;
    QString error;
    // Endpoints left out because the file cannot hold one of their values so that it reads
    // back the same; line is the endpoint's position in the list, counted from 1.
    std::list<csv_message> messages;
    int written = 0;
};

// Writes the six-field form, one line per endpoint: name, host, port (empty for 34567), user
// (empty for "admin"), the encrypted flag 0 or 1 and the password (with encrypt_passwords the
// Base64 text of its envelope under key). Fields that the importer would read differently are
// quoted. An existing file is replaced only once the new one is complete on disk; the file is
// readable and writable by its owner only (it holds passwords).
namespace csv {
csv_export_result export_csv(const QString& path, const QList<endpoint>& endpoints, bool encrypt_passwords,
                             const QByteArray& key);
}  // namespace csv
