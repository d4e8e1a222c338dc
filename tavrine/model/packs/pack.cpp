/*
 * Reads and checks the header that packs and caches share, and gives the readers the locking,
 * syncing and undo steps for their additions. The header is 11 bytes: magic at 0, version at 4,
 * kind at 5, block count at 6 and a four-byte time at 7. A writer takes the exclusive lock first,
 * keeps the five bytes from offset 6, writes and syncs, and on failure hands those bytes to
 * roll_back. The lock wait is one process-wide atomic, which a deadline set on an object
 * overrides.
 */
#include "model/packs/pack.h"

#include "model/packs/pack_io.h"
#include "model/program/file_failure.h"
#include "model/program/private_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace firmware_pack {

namespace {
const QByteArray magic_bytes = QByteArrayLiteral("FFCF");
}

pack::~pack() = default;

// The codes follow the order of the fields, so a code tells how far the read came; fields after
// the failing one keep their earlier values.
bool pack::read_header(const QString& path)
{
    error_ = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(1);
    magic_ = file.read(4);
    if (magic_.size() < 4)
        return fail(1);
    if (magic_ != magic_bytes)
        return fail(2);
    if (!io::read_number(file, version_))
        return fail(3);
    quint8 kind = 0;
    if (!io::read_number(file, kind))
        return fail(4);
    kind_ = kind;
    if (!io::read_number(file, block_count_))
        return fail(5);
    if (!io::read_number(file, time_))
        return fail(6);
    return true;
}

bool pack::fail(int code)
{
    error_ = code;
    return false;
}

// QMap iterates by key, so the entries come sorted by name, not in the order of the file or of the
// index.
QList<hardware_entry> pack::hardware_list() const
{
    QList<hardware_entry> list;
    for (auto it = hardware_.cbegin(); it != hardware_.cend(); ++it)
        list.append({it.key(), it.value()});
    return list;
}

std::pair<QString, bool> pack::diagnose() const
{
    return {QString(), true};
}

namespace {
std::atomic<int> lock_wait{pack::default_lock_wait_ms};

// operation: LOCK_EX or LOCK_SH. Asks again every 10 ms: a blocking request could not be given up.
bool lock_file(QFile& file, int operation, const QDeadlineTimer& deadline, const std::atomic<bool>* give_up)
{
    // A set give_up wins even over a free lock. The deadline is tested after a try, so a wait of 0
    // still makes one attempt, and on expiry errno is that try's EWOULDBLOCK.
    for (;;) {
        if (give_up != nullptr && give_up->load()) {
            errno = ECANCELED;
            return false;
        }
        if (::flock(file.handle(), operation | LOCK_NB) == 0) {
            // A later failure that sets no errno must not read as this wait's.
            errno = 0;
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}
}  // namespace

int pack::lock_wait_ms()
{
    return lock_wait.load();
}

void pack::set_lock_wait_ms(int ms)
{
    lock_wait.store(ms);
}

void pack::set_lock_wait(QDeadlineTimer deadline, const std::atomic<bool>* give_up)
{
    lock_deadline_ = deadline;
    give_up_ = give_up;
}

QDeadlineTimer pack::lock_deadline() const
{
    // Without a set deadline the wait starts anew at each call; a set one is a fixed point in time
    // that several additions use up together.
    return lock_deadline_.value_or(QDeadlineTimer(lock_wait_ms()));
}

bool pack::lock_for_adding(QFile& file, QByteArray& count_and_time) const
{
    if (!lock_file(file, LOCK_EX, lock_deadline(), give_up_) || !file.seek(6))
        return false;
    count_and_time = file.read(5);
    if (count_and_time.size() == 5)
        return true;
    // Whatever a read past the end left in errno: this failure is the file's, not the system's.
    errno = 0;
    return false;
}

bool pack::lock_for_reading(QFile& file) const
{
    // With a setting of 0 or 5000 ms a reader still waits up to 60000 ms; with 90000 it waits up
    // to 90000.
    const QDeadlineTimer deadline =
        lock_deadline_.value_or(QDeadlineTimer(std::max(lock_wait_ms(), default_lock_wait_ms)));
    return lock_file(file, LOCK_SH, deadline, give_up_);
}

void pack::set_path(const QString& path)
{
    path_ = path;
    error_ = 0;
}

bool pack::sync(QFile& file)
{
    return file.flush() && ::fsync(file.handle()) == 0;
}

void pack::roll_back(QFile& file, const QByteArray& old_count_and_time, qint64 old_size)
{
    // The old count goes back before the cut, so that the header does not count a block whose
    // bytes are already gone.
    file.flush();
    if (file.seek(6))
        file.write(old_count_and_time);
    file.flush();
    file.resize(old_size);
    ::fsync(file.handle());
}

quint8 probe_version(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    if (file.read(4) != magic_bytes)
        return 0;
    quint8 version = 0;
    if (!io::read_number(file, version))
        return 0;
    return version;
}

bool is_readable(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.permission(QFileDevice::ReadUser);
}

bool is_cut_header(const QByteArray& bytes, quint8 version)
{
    // For version 2, an empty file, "FFC", and "FFCF" with byte 2 and three more bytes all count
    // as cut; "FFCF" with byte 3 does not, nor do 11 bytes or more.
    const QByteArray start = magic_bytes + char(version);
    return bytes.size() < header_size && start.startsWith(bytes.left(start.size()));
}

bool create_cache(const QString& path, quint8 version, QString* failure)
{
    const auto fail_with = [failure](const QString& text) {
        if (failure)
            *failure = text;
        return false;
    };
    if (version == 0)
        return fail_with(QStringLiteral("version 0"));
    // The cache holds firmware from the service for this installation alone: its owner's only.
    const int fd = open_private_file(path, O_RDWR | O_CREAT);
    if (fd < 0)
        return fail_with(file_failure::of_error(errno).text());
    QFile file;
    // QFile takes over closing the descriptor only if this open succeeds, hence the close by hand
    // in the failure branch.
    if (!file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail_with(file.errorString());
    }
    // Under the writers' lock, so a cache that another start-up has just written, or that
    // holds blocks, is never reset to zero blocks.
    if (!lock_file(file, LOCK_EX, QDeadlineTimer(pack::lock_wait_ms()), nullptr))
        return fail_with(errno == EWOULDBLOCK
                             ? QCoreApplication::translate("firmware_pack", "another program keeps it locked")
                             : file_failure::of_error(errno).text());
    // A complete header gives all 11 bytes and is refused here, even if it counts no blocks.
    if (!is_cut_header(file.read(header_size), version))
        return fail_with(QCoreApplication::translate("firmware_pack", "another program has written to it meanwhile"));
    // What is there is shorter than the 4 + 1 + 1 + 1 + 4 = 11 bytes written, so they cover it
    // whole and nothing needs cutting.
    if (!file.seek(0) || !io::write_all(file, magic_bytes) || !io::write_number(file, version) ||
        !io::write_number(file, kind_cache) || !io::write_number(file, quint8(0)) ||
        !io::write_number(file, quint32(now_seconds())) || !file.flush())
        return fail_with(file.errorString());
    return true;
}

qint64 now_seconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString kind_name(int kind)
{
    switch (kind) {
    case kind_cache:
        return QStringLiteral("cache");
    case kind_pack:
        return QStringLiteral("pack");
    default:
        return QStringLiteral("unknown");
    }
}

}  // namespace firmware_pack
