#include "model/program/regular_file.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool open_regular_file(QFile& file, const QString& path, QIODevice::OpenMode mode, file_failure* why)
{
    const auto refuse = [why](const file_failure& failure) {
        if (why)
            *why = failure;
        return false;
    };
    if (path.isEmpty() || path.contains(QChar(0)))
        return refuse(file_failure::of_path(path));
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer;
    // blocking again once the file is known to be regular.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(errno == ENXIO ? file_failure::of_path(path) : file_failure::of_error(errno));
    struct stat status { };
    file_failure failure;
    if (::fstat(fd, &status) != 0)
        failure = file_failure::of_error(errno);
    else if (!S_ISREG(status.st_mode))
        failure = file_failure::of_type(status.st_mode);
    else if (::fcntl(fd, F_SETFL, 0) != 0)
        failure = file_failure::of_error(errno);
    else if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    else
        failure = file_failure::of_error(EIO);
    ::close(fd);
    return refuse(failure);
}

regular_file_content read_regular_file(const QString& path, qint64 max_bytes, descriptor_judge judge)
{
    // The texts are marked where they stand, so that lupdate finds them in the context (it takes
    // a call of a function named tr for one of its own and looks no further inside).
    const auto translated = [](const char* text) { return QCoreApplication::translate("regular_file", text); };
    regular_file_content content;
    QFile file;
    file_failure failure;
    if (!open_regular_file(file, path, QIODevice::ReadOnly, &failure)) {
        content.error = failure.text();
        return content;
    }
    if (judge != nullptr) {
        if (const char* reason = judge(file.handle())) {
            content.error = QCoreApplication::translate("system_files", reason);
            return content;
        }
    }
    // Read in steps, so that a small file costs its own size and not the limit; room for the
    // size the file has now is taken at once. The size is checked on what is read, so a file
    // that grows meanwhile is refused too, and a file the system reports as empty is read whole.
    constexpr qint64 step = 16 * 1024;
    constexpr qint64 largest_reserve = 256 * 1024 * 1024;
    content.data.reserve(static_cast<int>(std::min({file.size(), max_bytes, largest_reserve}) + 1));
    char buffer[step];
    while (content.data.size() <= max_bytes) {
        const qint64 got = file.read(buffer, std::min(step, max_bytes + 1 - content.data.size()));
        if (got <= 0)
            break;
        content.data.append(buffer, static_cast<int>(got));
    }
    if (content.data.size() > max_bytes) {
        content.data.clear();
        content.error = translated(QT_TRANSLATE_NOOP("regular_file", "larger than %1 bytes")).arg(max_bytes);
        return content;
    }
    if (file.error() != QFileDevice::NoError) {
        content.data.clear();
        content.error = file.errorString();
        return content;
    }
    content.ok = true;
    return content;
}
