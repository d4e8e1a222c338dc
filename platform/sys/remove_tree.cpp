#include "platform/sys/remove_tree.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sys {

namespace {

// Empties the folder open as fd (which this function closes). False when an entry stayed.
bool empty_folder(int fd, int depth)
{
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    bool ok = true;
    const int dfd = dirfd(dir);
    for (const auto& name : names) {
        if (unlinkat(dfd, name.c_str(), 0) == 0 || errno == ENOENT)
            continue;
        if (errno != EISDIR && errno != EPERM) {
            ok = false;
            continue;
        }
        // A folder: entered only as a real folder, never through a link.
        const int child = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0 || depth > 4096) {
            if (child >= 0)
                close(child);
            ok = false;
            continue;
        }
        if (!empty_folder(child, depth + 1))
            ok = false;
        if (unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            ok = false;
    }
    closedir(dir);
    return ok;
}

}  // namespace

int remove_tree(const char* path)
{
    if (!path || !*path)
        return -1;
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode))
        return unlink(path) == 0 || errno == ENOENT ? 0 : -1;
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const bool emptied = empty_folder(fd, 0);
    if (rmdir(path) != 0 && errno != ENOENT)
        return -1;
    return emptied ? 0 : -1;
}

}  // namespace sys
