#include "services/staged_update.h"

#include "services/update_repository.h"

#include "platform/updater/signature_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace staged_update {

const QString staging_file_name = QStringLiteral("tmp-newer-version.bin");
const QString signature_file_name = QStringLiteral("tmp-newer-version.sig");
const QString lock_file_name = QStringLiteral("client_updating.lock");

namespace {

constexpr qint64 max_small_file_size = 4096;

QByteArray local_path(const QString& path)
{
    return QFile::encodeName(path);
}

// Whether anything (a dangling link included) stands under the name.
bool entry_exists(const QString& path)
{
    struct stat status { };
    return ::lstat(local_path(path).constData(), &status) == 0;
}

bool is_regular_entry(const QString& path)
{
    struct stat status { };
    return ::lstat(local_path(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// Removes each entry that exists (a link itself, never its target); true when none is left.
bool remove_files(const QStringList& paths)
{
    bool all = true;
    for (const QString& path : paths)
        if (::unlink(local_path(path).constData()) != 0 && errno != ENOENT)
            all = false;
    return all;
}

// An open file that is closed when it goes.
class open_file {
public:
    open_file() = default;
    ~open_file()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;

    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

    // Whether the name still stands for this very file, unchanged since it was read: while the
    // file is held open its inode cannot be reused, so a file staged anew under the name is
    // another inode.
    bool still_named(const QString& path) const
    {
        struct stat held { };
        struct stat named { };
        return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::lstat(local_path(path).constData(), &named) == 0 &&
            S_ISREG(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
            held.st_size == named.st_size && held.st_mtim.tv_sec == named.st_mtim.tv_sec &&
            held.st_mtim.tv_nsec == named.st_mtim.tv_nsec && held.st_ctim.tv_sec == named.st_ctim.tv_sec &&
            held.st_ctim.tv_nsec == named.st_ctim.tv_nsec;
    }

private:
    int fd_ = -1;
};

// The whole content of a regular file of at most max_size bytes, opened without following a
// symbolic link and without blocking on a FIFO; the file stays open in `file`.
bool read_private(const QString& path, qint64 max_size, QByteArray& out, open_file& file)
{
    out.clear();
    const int fd = ::open(local_path(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    file.reset(fd);
    if (fd < 0)
        return false;
    struct stat status { };
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= max_size;
    if (ok) {
        out.resize(int(status.st_size));
        qint64 got = 0;
        while (ok && got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, size_t(out.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            got += n > 0 ? n : 0;
        }
    }
    if (!ok) {
        out.clear();
        file.reset(-1);
    }
    return ok;
}

bool write_all(int fd, const QByteArray& data)
{
    qint64 written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// Through a temporary file of this process only (0600, created exclusively), renamed over the
// name: the name then holds the old content or the whole new one.
bool write_private(const QString& path, const QByteArray& data)
{
    QByteArray temporary = local_path(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, data) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.constData(), local_path(path).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

}  // namespace

bool process_exists(qint64 pid)
{
    if (pid <= 0 || pid > qint64(std::numeric_limits<pid_t>::max()))
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

std::optional<signature_record> parse_signature_file(const QByteArray& text)
{
    const std::optional<update_signature::record> read = update_signature::parse_file(
        reinterpret_cast<const unsigned char*>(text.constData()), std::size_t(text.size()));
    if (!read)
        return std::nullopt;
    return signature_record{
        int(read->build),
        QByteArray(reinterpret_cast<const char*>(read->signature.data()), int(read->signature.size()))};
}

QByteArray signature_file_text(int build, const QByteArray& signature)
{
    if (build <= 0 || signature.size() != int(update_signature::signature_size))
        return {};
    update_signature::record signed_build;
    signed_build.build = quint32(build);
    std::copy(signature.cbegin(), signature.cend(), signed_build.signature.begin());
    return QByteArray::fromStdString(update_signature::file_text(signed_build));
}

outcome prepare(const QString& folder, const QByteArray& public_key, uint own_revision,
                const std::function<bool()>& launch, const QDateTime& now)
{
    const QDir dir(folder);
    const QString staging = dir.filePath(staging_file_name);
    const QString signature = dir.filePath(signature_file_name);
    const QString lock = dir.filePath(lock_file_name);

    if (!entry_exists(staging)) {
        if (!entry_exists(lock))
            return {};
        // An installer removes the build before its lock; a lock on its own guards nothing.
        remove_files({lock});
        return {action::start_normally, QStringLiteral("Removed an update lock file left without a staged build")};
    }

    if (entry_exists(lock)) {
        if (!is_regular_entry(lock)) {
            // Neither the tool nor the installer makes anything but a plain file there.
            const bool removed = remove_files({lock, staging, signature});
            return {
                action::start_normally,
                QStringLiteral("Removed an update lock that is no plain file and the staged build%1; the tool starts")
                    .arg(removed ? QString() : QStringLiteral(", though not every file could be removed"))};
        }
        const qint64 age_ms = qAbs(QFileInfo(lock).lastModified().msecsTo(now));
        QByteArray lock_text;
        open_file lock_file;
        const bool read_ok = read_private(lock, max_small_file_size, lock_text, lock_file);
        bool pid_ok = false;
        const qint64 pid = lock_text.trimmed().toLongLong(&pid_ok);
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

    QByteArray build;
    QByteArray signature_text;
    open_file build_file;
    open_file signature_file;
    const bool build_ok = read_private(staging, max_build_size, build, build_file);
    const bool signature_ok = read_private(signature, max_small_file_size, signature_text, signature_file);
    const std::optional<signature_record> record = signature_ok ? parse_signature_file(signature_text) : std::nullopt;
    QString refusal;
    if (public_key.isEmpty())
        refusal = QStringLiteral("no key to verify updates is configured");
    else if (!build_ok)
        refusal = QStringLiteral("it cannot be read as a plain file");
    else if (!record)
        refusal = QStringLiteral("it carries no signature");
    else if (uint(record->build) <= own_revision)
        refusal = QStringLiteral("its signed build %1 is not newer than the running build %2")
                      .arg(record->build)
                      .arg(own_revision);
    else if (!update_repository::verify_build_signature(record->build, build, record->signature, public_key))
        refusal = QStringLiteral("its signature does not verify");
    if (!refusal.isEmpty()) {
        remove_files({staging, signature});
        return {action::start_normally, QStringLiteral("Staged build removed without installing: %1").arg(refusal)};
    }

    const int fd = ::open(local_path(lock).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return {action::installer_running,
                    QStringLiteral("Another start handed the build to the installer meanwhile; the tool ends")};
        return {action::start_normally,
                QStringLiteral("Cannot create the update lock file: %1; the tool starts without installing")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)))};
    }
    ::close(fd);
    // Between the check above and the lock, an installer that another start handed the build to
    // may have finished (and removed its lock), or a new build may have been staged: only the
    // very build verified here goes to an installer.
    if (!build_file.still_named(staging) || !signature_file.still_named(signature)) {
        remove_files({lock});
        return {
            action::start_normally,
            QStringLiteral("The staged build was installed or replaced meanwhile; the tool starts without installing")};
    }
    if (!launch()) {
        remove_files({lock});
        return {action::start_normally,
                QStringLiteral("The update installer could not be started; the tool starts without installing")};
    }
    return {action::installer_started, QStringLiteral("The staged build was handed to the installer; the tool ends")};
}

bool stage(const QString& folder, const QByteArray& build, int build_number, const QByteArray& signature)
{
    const QDir dir(folder);
    const QByteArray text = signature_file_text(build_number, signature);
    return !text.isEmpty() && write_private(dir.filePath(signature_file_name), text) &&
        write_private(dir.filePath(staging_file_name), build);
}

}  // namespace staged_update
