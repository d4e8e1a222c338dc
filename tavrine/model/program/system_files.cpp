#include "model/program/system_files.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace system_files {

namespace {

const char* const system_file = "a file of the running system, not open to scripts";
const char* const device_file = "a device, not open to scripts";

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
    // Not there yet: the folder it would be made in decides.
    return entry_refusal(path);
}

const char* descriptor_refusal(int fd) noexcept
{
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        return system_file;
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return device_file;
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

}  // namespace system_files
