/*
 * Opens a file and takes an exclusive flock on it, tying the lock to the returned descriptor.
 */
#include "platform/sys/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sys {

int open_locked_file(const char* path, bool wait)
{
    if (!path || !*path)
        return -1;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    int locked;
    // A signal can interrupt the wait with EINTR; only that error repeats the call.
    while ((locked = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void close_locked_file(int fd)
{
    if (fd < 0)
        return;
    flock(fd, LOCK_UN);
    close(fd);
}

}  // namespace sys
