#include "model/program/system_files.h"

#include <QtGlobal>

#include <linux/magic.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace system_files {

namespace {

// Shown translated in the context "system_files" by whoever shows them.
const char* const system_file = QT_TRANSLATE_NOOP("system_files", "a file of the running system, not open to scripts");
const char* const device_file = QT_TRANSLATE_NOOP("system_files", "a device, not open to scripts");

bool is_at_or_under(const char* path, const char* root)
{
    const std::size_t n = std::strlen(root);
    return std::strncmp(path, root, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

const char* resolved_refusal(const char* resolved)
{
    for (const char* root : {"/proc", "/sys", "/dev"})
        if (is_at_or_under(resolved, root))
            return system_file;
    struct stat status { };
    if (::stat(resolved, &status) == 0 && (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)))
        return device_file;
    return nullptr;
}

// The name that a path's chain of links ends in, where that name does not exist yet: into
// target. False when the chain is too long or a name in it exists after all (made meanwhile).
bool dangling_end(const char* path, char (&target)[PATH_MAX]) noexcept
{
    if (std::strlen(path) >= sizeof target)
        return false;
    std::strcpy(target, path);
    for (int links = 0; links < 40; ++links) {
        struct stat status { };
        if (::lstat(target, &status) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(status.st_mode)) {
            errno = EEXIST;
            return false;
        }
        char next[PATH_MAX];
        const ssize_t length = ::readlink(target, next, sizeof next - 1);
        if (length <= 0)
            return false;
        next[length] = '\0';
        if (next[0] != '/') {
            // Relative to the folder the link stands in.
            char* slash = std::strrchr(target, '/');
            const std::size_t folder = slash == nullptr ? 0 : static_cast<std::size_t>(slash - target) + 1;
            if (folder + static_cast<std::size_t>(length) >= sizeof target) {
                errno = ENAMETOOLONG;
                return false;
            }
            std::memcpy(target + folder, next, static_cast<std::size_t>(length) + 1);
        } else {
            std::memcpy(target, next, static_cast<std::size_t>(length) + 1);
        }
    }
    errno = ELOOP;
    return false;
}

}  // namespace

const char* entry_refusal(const char* path) noexcept
{
    char folder[PATH_MAX];
    const std::size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof folder)
        return nullptr;
    std::memcpy(folder, path, length + 1);
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr)
        std::strcpy(folder, ".");
    else if (slash == folder)
        folder[1] = '\0';
    else
        *slash = '\0';
    // A folder that cannot be resolved holds nothing that could be opened, made or removed.
    char resolved[PATH_MAX];
    if (::realpath(folder, resolved) == nullptr)
        return nullptr;
    return resolved_refusal(resolved);
}

const char* path_refusal(const char* path) noexcept
{
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) != nullptr)
        return resolved_refusal(resolved);
    // Not there yet: the folder it would be made in decides, which for a link to a name that
    // does not exist is the folder of that name.
    char target[PATH_MAX];
    return entry_refusal(dangling_end(path, target) ? target : path);
}

const char* descriptor_refusal(int fd) noexcept
{
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        return system_file;
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return device_file;
    // Where the opened file stands, as the kernel knows it: /dev is an ordinary memory file
    // system, so its type alone does not tell a file made there.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char location[PATH_MAX];
    const ssize_t length = ::readlink(link, location, sizeof location - 1);
    if (length > 0 && location[0] == '/') {
        location[length] = '\0';
        for (const char* root : {"/proc", "/sys", "/dev"})
            if (is_at_or_under(location, root))
                return system_file;
    }
    struct statfs volume { };
    if (::fstatfs(fd, &volume) != 0)
        return system_file;
    switch (volume.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
        return system_file;
    default:
        return nullptr;
    }
}

namespace {

// Makes the new file that path (after its links) names, in a folder judged first.
int create_new(const char* path, int access, const char*& reason) noexcept
{
    char target[PATH_MAX];
    if (!dangling_end(path, target))
        return -1;
    const char* slash = std::strrchr(target, '/');
    char folder[PATH_MAX];
    const char* name = target;
    if (slash == nullptr) {
        std::strcpy(folder, ".");
    } else {
        const std::size_t length = slash == target ? 1 : static_cast<std::size_t>(slash - target);
        std::memcpy(folder, target, length);
        folder[length] = '\0';
        name = slash + 1;
    }
    const int folder_fd = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0)
        return -1;
    reason = descriptor_refusal(folder_fd);
    int fd = -1;
    if (reason == nullptr)
        fd = ::openat(folder_fd, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    const int saved = errno;
    ::close(folder_fd);
    errno = saved;
    return fd;
}

}  // namespace

int open_judged(const char* path, int flags, const char*& reason) noexcept
{
    reason = path_refusal(path);
    if (reason != nullptr)
        return -1;
    const int access = flags & ~(O_CREAT | O_EXCL | O_TRUNC);
    // Twice at most: a file made by someone else between the two opens is opened as it is.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path, access | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            reason = descriptor_refusal(fd);
            struct stat status { };
            const bool emptied = reason != nullptr || (flags & O_TRUNC) == 0 || ::fstat(fd, &status) != 0 ||
                !S_ISREG(status.st_mode) || ::ftruncate(fd, 0) == 0;
            if (reason == nullptr && emptied)
                return fd;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        if (errno != ENOENT || (flags & O_CREAT) == 0)
            return -1;
        const int made = create_new(path, access, reason);
        if (made >= 0 || reason != nullptr || errno != EEXIST)
            return made;
    }
    return -1;
}

}  // namespace system_files
