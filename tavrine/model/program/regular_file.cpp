#include "model/program/regular_file.h"

#include "model/program/system_files.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool open_regular_file(QFile& file, const QString& path, QIODevice::OpenMode mode)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer;
    // blocking again once the file is known to be regular.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status { };
    // A "regular" file of the kernel's (/proc/self/environ) is what the system is, not a file.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || system_files::descriptor_refusal(fd) != nullptr ||
        ::fcntl(fd, F_SETFL, 0) != 0 || !file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

regular_file_content read_regular_file(const QString& path, qint64 max_bytes)
{
    // The texts are marked where they stand, so that lupdate finds them in the context.
    const auto tr = [](const char* text) { return QCoreApplication::translate("regular_file", text); };
    regular_file_content content;
    QFile file;
    if (!open_regular_file(file, path, QIODevice::ReadOnly)) {
        const QFileInfo info(path);
        content.error = info.exists() && !info.isFile() ? tr(QT_TRANSLATE_NOOP("regular_file", "not a regular file"))
            : info.exists()                             ? tr(QT_TRANSLATE_NOOP("regular_file", "cannot be opened"))
                                                        : tr(QT_TRANSLATE_NOOP("regular_file", "no such file"));
        return content;
    }
    // The size is checked on what is read, so a file that grows meanwhile is refused too.
    content.data = file.read(max_bytes + 1);
    if (content.data.size() > max_bytes) {
        content.data.clear();
        content.error = tr(QT_TRANSLATE_NOOP("regular_file", "larger than %1 bytes")).arg(max_bytes);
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
