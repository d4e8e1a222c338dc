// What the tool does at start with a build an earlier run downloaded: hand it to the installer,
// leave an installer at work alone, or clear what a failed install left behind so that the
// tool always gets to start. Runs in main before anything else is built; GUI thread. Two tool
// processes may run it at once on the same folder: one installer at most is started.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace staged_update {

extern const QString staging_file_name;  // "tmp-newer-version.bin", the build, written whole
extern const QString signature_file_name;  // "tmp-newer-version.sig", its build number and signature
extern const QString lock_file_name;  // "client_updating.lock"; the installer writes its process id into it

// An installer that has not finished after this long is taken for stuck.
constexpr qint64 stale_lock_age_ms = 5 * 60 * 1000;
// No build of the tool is larger; a larger staging file is not read.
constexpr qint64 max_build_size = qint64(1) << 30;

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

// The signature file: the build number in decimal on the first line, the Base64 of the
// Ed25519 signature over update_repository::signed_message(build, file) on the second, read and
// written by the rules the installer reads it with (platform/updater/signature_file.h).
struct signature_record {
    int build = 0;
    QByteArray signature;  // 64 raw bytes
};
std::optional<signature_record> parse_signature_file(const QByteArray& text);
// Empty for a build number below 1 or a signature that is not 64 bytes.
QByteArray signature_file_text(int build, const QByteArray& signature);

// Decides, and acts on the files in folder. The staged build is handed on only when its
// signature verifies under public_key for a build number above own_revision; launch starts
// the installer and says whether it did. The lock is created exclusively, so a second start
// that comes between sees the install in progress. Staging, signature and lock files are
// never read or written through a symbolic link.
outcome prepare(const QString& folder, const QByteArray& public_key, uint own_revision,
                const std::function<bool()>& launch, const QDateTime& now = QDateTime::currentDateTimeUtc());

// Writes the signature file, then the build, each through a private temporary file (0600)
// renamed over its name, so that a crash never leaves a half-written build under the staging
// name and a symbolic link there is replaced, not followed. False when either cannot be written
// or the signature has no file form.
bool stage(const QString& folder, const QByteArray& build, int build_number, const QByteArray& signature);

// Whether a process with this id exists.
bool process_exists(qint64 pid);

}  // namespace staged_update
