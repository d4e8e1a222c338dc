#include "model/program/file_failure.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system's texts of the errors a read may meet, as the C library words them, so that they
// can be translated with the tool's own texts.
struct error_text {
    int number;
    const char* text;
};

const error_text error_texts[] = {
    {ENOENT, QT_TRANSLATE_NOOP("file_failure", "No such file or directory")},
    {EACCES, QT_TRANSLATE_NOOP("file_failure", "Permission denied")},
    {EPERM, QT_TRANSLATE_NOOP("file_failure", "Operation not permitted")},
    {ELOOP, QT_TRANSLATE_NOOP("file_failure", "Too many levels of symbolic links")},
    {ENOTDIR, QT_TRANSLATE_NOOP("file_failure", "Not a directory")},
    {ENAMETOOLONG, QT_TRANSLATE_NOOP("file_failure", "File name too long")},
    {EISDIR, QT_TRANSLATE_NOOP("file_failure", "Is a directory")},
    {ENXIO, QT_TRANSLATE_NOOP("file_failure", "No such device or address")},
    {ENODEV, QT_TRANSLATE_NOOP("file_failure", "No such device")},
    {EIO, QT_TRANSLATE_NOOP("file_failure", "Input/output error")},
    {EMFILE, QT_TRANSLATE_NOOP("file_failure", "Too many open files")},
    {ENFILE, QT_TRANSLATE_NOOP("file_failure", "Too many open files in system")},
    {ENOMEM, QT_TRANSLATE_NOOP("file_failure", "Cannot allocate memory")},
    {EOVERFLOW, QT_TRANSLATE_NOOP("file_failure", "Value too large for defined data type")},
    {EAGAIN, QT_TRANSLATE_NOOP("file_failure", "Resource temporarily unavailable")},
    {ENOSPC, QT_TRANSLATE_NOOP("file_failure", "No space left on device")},
    {EFBIG, QT_TRANSLATE_NOOP("file_failure", "File too large")},
    {EROFS, QT_TRANSLATE_NOOP("file_failure", "Read-only file system")},
};

QString translated(const char* text)
{
    return QCoreApplication::translate("file_failure", text);
}

// Any other error in the C library's own (English) words, whatever the process's locale.
QString system_text(int error_number)
{
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c_locale == locale_t(0) ? QStringLiteral("error %1").arg(error_number)
                                   : QString::fromLocal8Bit(::strerror_l(error_number, c_locale));
}

}  // namespace

file_failure file_failure::of_error(int error_number)
{
    file_failure failure;
    failure.error_ = error_number;
    return failure;
}

file_failure file_failure::of_type(mode_t mode)
{
    file_failure failure;
    if (!S_ISREG(mode))
        failure.type_ = mode & S_IFMT;
    return failure;
}

file_failure file_failure::of_path(const QString& path)
{
    // An empty name is no file; one holding a NUL would be cut short by the system.
    if (path.isEmpty())
        return of_error(ENOENT);
    if (path.contains(QChar(0)))
        return of_error(EINVAL);
    // Only a regular file is opened to learn whether it may be read: opening a device can do
    // more than open it, and a socket cannot be opened at all.
    const QByteArray name = QFile::encodeName(path);
    struct stat status { };
    if (::stat(name.constData(), &status) != 0)
        return of_error(errno);
    if (!S_ISREG(status.st_mode))
        return of_type(status.st_mode);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return of_error(errno);
    ::close(fd);
    return {};
}

QString file_failure::text() const
{
    switch (type_) {
    case 0:
        break;
    case S_IFDIR:
        return translated(QT_TRANSLATE_NOOP("file_failure", "Is a directory"));
    case S_IFSOCK:
        return translated(QT_TRANSLATE_NOOP("file_failure", "Is a socket"));
    case S_IFIFO:
        return translated(QT_TRANSLATE_NOOP("file_failure", "Is a FIFO (named pipe)"));
    case S_IFCHR:
        return translated(QT_TRANSLATE_NOOP("file_failure", "Is a character device"));
    case S_IFBLK:
        return translated(QT_TRANSLATE_NOOP("file_failure", "Is a block device"));
    default:
        return translated(QT_TRANSLATE_NOOP("file_failure", "Is not a regular file"));
    }
    if (error_ == 0)
        return {};
    for (const error_text& e : error_texts)
        if (e.number == error_)
            return translated(e.text);
    return system_text(error_);
}
