#include "platform/sys/remove_tree.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sys {

namespace {

// The path without separators and "." items at its end: "link/", "link//" and "link/." all name
// "link" itself, so a link written that way is removed as a link and never entered. "/" stays.
std::string without_trailing_separators(const char* path)
{
    std::string p(path);
    for (;;) {
        if (p.size() > 1 && p.back() == '/')
            p.pop_back();
        else if (p == "/.")
            p = "/";
        else if (p.size() > 2 && p.compare(p.size() - 2, 2, "/.") == 0)
            p.resize(p.size() - 2);
        else
            return p;
    }
}

// The names in the folder open as fd, "." and ".." excepted. False when it cannot be listed.
bool list_names(int fd, std::vector<std::string>& names)
{
    const int copy = dup(fd);
    if (copy < 0)
        return false;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return true;
}

// One folder on the way down. Only the top folder and the deepest one stay open, so any depth
// costs two descriptors; a folder in between is opened again through ".." of its child and must
// still be the same folder (device and inode), or the removal stops there.
struct level {
    int fd;
    dev_t dev;
    ino_t ino;
    std::string name;  // in the folder above
    std::vector<std::string> names;
    std::size_t next = 0;
    bool emptied = true;
};

// Empties the folder open as top (which this function closes). False when an entry stayed.
bool empty_folder(int top)
{
    struct stat st;
    std::vector<level> levels;
    if (fstat(top, &st) != 0) {
        close(top);
        return false;
    }
    levels.push_back(level{top, st.st_dev, st.st_ino, std::string(), {}});
    if (!list_names(top, levels.back().names)) {
        close(top);
        return false;
    }
    bool lost_way = false;
    while (!lost_way) {
        level& current = levels.back();
        if (current.next < current.names.size()) {
            const std::string& name = current.names[current.next++];
            if (unlinkat(current.fd, name.c_str(), 0) == 0 || errno == ENOENT)
                continue;
            if (errno != EISDIR && errno != EPERM) {
                current.emptied = false;
                continue;
            }
            // A folder: entered only as a real folder, never through a link.
            const int child = openat(current.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            level below{child, 0, 0, name, {}};
            if (child < 0 || fstat(child, &st) != 0 || !list_names(child, below.names)) {
                if (child >= 0)
                    close(child);
                current.emptied = false;
                continue;
            }
            below.dev = st.st_dev;
            below.ino = st.st_ino;
            if (levels.size() > 1) {
                close(current.fd);
                current.fd = -1;
            }
            levels.push_back(std::move(below));
            continue;
        }
        if (levels.size() == 1)
            break;
        level done = std::move(levels.back());
        levels.pop_back();
        level& above = levels.back();
        if (above.fd < 0) {
            const int up = openat(done.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (up < 0 || fstat(up, &st) != 0 || st.st_dev != above.dev || st.st_ino != above.ino) {
                // Moved meanwhile: nothing above is touched any more.
                if (up >= 0)
                    close(up);
                close(done.fd);
                lost_way = true;
                break;
            }
            above.fd = up;
        }
        close(done.fd);
        if (!done.emptied || (unlinkat(above.fd, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT))
            above.emptied = false;
    }
    bool emptied = !lost_way && levels.size() == 1 && levels.front().emptied;
    for (const level& l : levels) {
        if (l.fd >= 0)
            close(l.fd);
    }
    return emptied;
}

}  // namespace

int remove_tree(const char* path)
{
    if (!path || !*path)
        return -1;
    const std::string target = without_trailing_separators(path);
    struct stat st;
    if (lstat(target.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode))
        return unlink(target.c_str()) == 0 || errno == ENOENT ? 0 : -1;
    const int fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const bool emptied = empty_folder(fd);
    if (rmdir(target.c_str()) != 0 && errno != ENOENT)
        return -1;
    return emptied ? 0 : -1;
}

}  // namespace sys
