#include "model/program/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_private_file(const QString& path, int flags)
{
    // A name holding a NUL would name the file before the NUL.
    if (path.contains(QChar(0))) {
        errno = EINVAL;
        return -1;
    }
    // Never blocks on a FIFO without a reader; a regular file ignores the flag.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 &&
         ::fchmod(fd, info.st_mode & 0700) != 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

namespace {

bool closed(int fd)
{
    return fd >= 0 && ::close(fd) == 0;
}

}  // namespace

bool create_private_file(const QString& path)
{
    return !path.isEmpty() && QDir().mkpath(QFileInfo(path).absolutePath()) &&
        closed(open_private_file(path, O_WRONLY | O_CREAT));
}

bool narrow_private_file(const QString& path)
{
    return !path.isEmpty() && closed(open_private_file(path, O_RDONLY));
}
