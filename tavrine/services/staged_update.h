// What the tool does at start with a build an earlier run downloaded: hand it to the installer,
// leave an installer at work alone, or clear what a failed install left behind so that the
// tool always gets to start. Runs in main before anything else is built; GUI thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

namespace staged_update {

extern const QString staging_file_name;  // "tmp-newer-version.bin", the build, written whole
extern const QString signature_file_name;  // "tmp-newer-version.sig", Base64 of its Ed25519 signature
extern const QString lock_file_name;  // "client_updating.lock"; the installer writes its process id into it

// An installer that has not finished after this long is taken for stuck.
constexpr qint64 stale_lock_age_ms = 5 * 60 * 1000;

enum class action {
    start_normally,
    installer_started,  // the tool ends so that the installer can replace it
    installer_running,  // an installer is at work already; the tool ends without starting another
};

struct outcome {
    action what = action::start_normally;
    QString message;  // a line for the log; empty when there was nothing to report
    bool quit() const { return what != action::start_normally; }
};

// Decides, and acts on the files in folder. The staged build is handed on only when its
// signature verifies under public_key; launch starts the installer and says whether it did.
outcome prepare(const QString& folder, const QByteArray& public_key, const std::function<bool()>& launch,
                const QDateTime& now = QDateTime::currentDateTimeUtc());

// Writes the signature file, then the build through a temporary file, so that a crash never
// leaves a half-written build under the staging name. False when either cannot be written.
bool stage(const QString& folder, const QByteArray& build, const QByteArray& signature);

// Whether a process with this id exists.
bool process_exists(qint64 pid);

}  // namespace staged_update
