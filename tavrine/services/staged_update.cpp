#include "services/staged_update.h"

#include "services/update_repository.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>

namespace staged_update {

const QString staging_file_name = QStringLiteral("tmp-newer-version.bin");
const QString signature_file_name = QStringLiteral("tmp-newer-version.sig");
const QString lock_file_name = QStringLiteral("client_updating.lock");

namespace {

// Removes each file that exists; true when none of them is left.
bool remove_files(const QStringList& paths)
{
    bool all = true;
    for (const QString& path : paths)
        if (QFileInfo::exists(path) && !QFile::remove(path))
            all = false;
    return all;
}

QByteArray read_file(const QString& path, bool* ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

}  // namespace

bool process_exists(qint64 pid)
{
    if (pid <= 0 || pid > qint64(std::numeric_limits<pid_t>::max()))
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

outcome prepare(const QString& folder, const QByteArray& public_key, const std::function<bool()>& launch,
                const QDateTime& now)
{
    const QDir dir(folder);
    const QString staging = dir.filePath(staging_file_name);
    const QString signature = dir.filePath(signature_file_name);
    const QString lock = dir.filePath(lock_file_name);

    if (!QFileInfo::exists(staging)) {
        if (!QFileInfo::exists(lock))
            return {};
        // An installer removes the build before its lock; a lock on its own guards nothing.
        remove_files({lock});
        return {action::start_normally, QStringLiteral("Removed an update lock file left without a staged build")};
    }

    if (QFileInfo::exists(lock)) {
        const qint64 age_ms = qAbs(QFileInfo(lock).lastModified().msecsTo(now));
        bool read_ok = false;
        bool pid_ok = false;
        const qint64 pid = read_file(lock, &read_ok).trimmed().toLongLong(&pid_ok);
        const bool installer_gone = read_ok && pid_ok && !process_exists(pid);
        if (age_ms < stale_lock_age_ms && !installer_gone)
            return {action::installer_running, QStringLiteral("An update is being installed; the tool ends")};
        // Running the same install again would fail the same way: the build goes too, and the
        // next check offers it again.
        const bool removed = remove_files({lock, staging, signature});
        const QString reason = installer_gone ? QStringLiteral("its installer %1 no longer runs").arg(pid)
                                              : QStringLiteral("it is %1 s old").arg(age_ms / 1000);
        return {action::start_normally,
                QStringLiteral("Cleared a stale update lock (%1) and the staged build%2; the tool starts")
                    .arg(reason, removed ? QString() : QStringLiteral(", though not every file could be removed"))};
    }

    bool build_ok = false;
    bool signature_ok = false;
    const QByteArray build = read_file(staging, &build_ok);
    const QByteArray signature_bytes = update_repository::parse_signature(read_file(signature, &signature_ok));
    QString refusal;
    if (public_key.isEmpty())
        refusal = QStringLiteral("no key to verify updates is configured");
    else if (!build_ok)
        refusal = QStringLiteral("it cannot be read");
    else if (signature_bytes.isEmpty())
        refusal = QStringLiteral("it carries no signature");
    else if (!update_repository::verify_signature(build, signature_bytes, public_key))
        refusal = QStringLiteral("its signature does not verify");
    if (!refusal.isEmpty()) {
        remove_files({staging, signature});
        return {action::start_normally, QStringLiteral("Staged build removed without installing: %1").arg(refusal)};
    }

    QFile lock_file(lock);
    if (!lock_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {action::start_normally,
                QStringLiteral("Cannot create the update lock file: %1; the tool starts without installing")
                    .arg(lock_file.errorString())};
    lock_file.close();
    if (!launch()) {
        remove_files({lock});
        return {action::start_normally,
                QStringLiteral("The update installer could not be started; the tool starts without installing")};
    }
    return {action::installer_started, QStringLiteral("The staged build was handed to the installer; the tool ends")};
}

bool stage(const QString& folder, const QByteArray& build, const QByteArray& signature)
{
    const QDir dir(folder);
    QSaveFile signature_file(dir.filePath(signature_file_name));
    if (!signature_file.open(QIODevice::WriteOnly) || signature_file.write(signature.toBase64() + '\n') < 0
        || !signature_file.commit())
        return false;
    QSaveFile build_file(dir.filePath(staging_file_name));
    if (!build_file.open(QIODevice::WriteOnly) || build_file.write(build) != build.size() || !build_file.commit())
        return false;
    return true;
}

}  // namespace staged_update
