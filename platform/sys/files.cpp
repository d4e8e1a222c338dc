#include "platform/sys/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace sys {

namespace {

file_status status_from(const struct stat& st)
{
    return {static_cast<std::int64_t>(st.st_size), st.st_mtime};
}

constexpr char kScratchMark[] = ".scratch-";
constexpr std::size_t kScratchRandom = 6;

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A writer holds the lock on its scratch file until it renamed or removed it: one whose lock can be
// taken was left by a writer that ended before either.
void remove_stale_scratch(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + kScratchMark;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + kScratchRandom || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string full = folder + "/" + name;
        const int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat held;
        struct stat named;
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            lstat(full.c_str(), &named) == 0 && same_file(held, named))
            unlink(full.c_str());
        close(fd);
    }
    closedir(dir);
}

// A new scratch file for path, locked, in temporary; -1 when none can be made.
int open_scratch(const char* path, std::string& temporary)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = std::string(path) + kScratchMark + std::string(kScratchRandom, 'X');
        const int fd = mkstemp(temporary.data());
        if (fd < 0)
            return -1;
        // Another saver's clean-up may have taken the name between its making and the lock:
        // then the name is gone, and a new one is made.
        struct stat held;
        struct stat named;
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &held) == 0 && lstat(temporary.c_str(), &named) == 0 &&
            same_file(held, named))
            return fd;
        close(fd);
    }
    return -1;
}

}  // namespace

std::size_t room_under_size_limit(std::uint64_t size, std::size_t count)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return count;
    const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
    return size >= cap ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, cap - size));
}

std::size_t write_under_size_limit(std::FILE* file, std::uint64_t size, const void* data, std::size_t count)
{
    const std::size_t fits = room_under_size_limit(size, count);
    const std::size_t written = fits > 0 ? std::fwrite(data, 1, fits, file) : 0;
    if (written == fits && fits < count)
        errno = EFBIG;
    return written;
}

bool flush_under_size_limit(std::FILE* file)
{
    if (!file)
        return false;
    const std::size_t held = __fpending(file);
    if (held > 0) {
        // The held bytes go where the file's next write goes: its end when it appends.
        const int fd = fileno(file);
        const int flags = fcntl(fd, F_GETFL);
        struct stat st;
        off_t at = -1;
        if (flags >= 0 && (flags & O_APPEND) != 0)
            at = fstat(fd, &st) == 0 ? st.st_size : -1;
        else if (flags >= 0)
            at = lseek(fd, 0, SEEK_CUR);
        if (at < 0 || room_under_size_limit(static_cast<std::uint64_t>(at), held) < held) {
            __fpurge(file);
            errno = EFBIG;
            return false;
        }
    }
    return std::fflush(file) == 0;
}

bool close_under_size_limit(std::FILE* file)
{
    if (!file)
        return false;
    const bool flushed = flush_under_size_limit(file);
    // A failed write may leave bytes in the stream that the close would try again.
    if (!flushed)
        __fpurge(file);
    return std::fclose(file) == 0 && flushed;
}

void close_unwritten(std::FILE* file)
{
    if (!file)
        return;
    __fpurge(file);
    std::fclose(file);
}

bool replace_file(const char* path, const char* data, std::size_t count)
{
    if (path == nullptr || *path == '\0' || (data == nullptr && count > 0))
        return false;
    if (room_under_size_limit(0, count) < count) {
        errno = EFBIG;
        return false;
    }
    remove_stale_scratch(path);
    std::string temporary;
    const int fd = open_scratch(path, temporary);
    if (fd < 0)
        return false;
    struct stat st;
    fchmod(fd, stat(path, &st) == 0 ? (st.st_mode & 07777) : 0644);
    bool ok = true;
    for (std::size_t done = 0; ok && done < count;) {
        const ssize_t n = write(fd, data + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = fsync(fd) == 0 && ok;
    // Renamed or removed while still locked: no clean-up of another saver can take it meanwhile.
    if (ok && std::rename(temporary.c_str(), path) == 0)
        return close(fd) == 0;
    unlink(temporary.c_str());
    close(fd);
    return false;
}

bool list_folder(const std::string& folder, std::vector<folder_entry>& entries)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return false;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            const std::string full = (folder.empty() ? std::string(".") : folder) + "/" + entry->d_name;
            is_folder = lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({entry->d_name, is_folder});
    }
    closedir(dir);
    return true;
}

bool path_exists(const char* path)
{
    return path && access(path, F_OK) == 0;
}

std::optional<std::string> resolved_path(const char* path)
{
    if (!path || !*path)
        return std::nullopt;
    char resolved[PATH_MAX];
    if (!realpath(path, resolved))
        return std::nullopt;
    return std::string(resolved);
}

std::FILE* open_regular_file(const char* path)
{
    if (!path)
        return nullptr;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // Reads of a regular file never block anyway; clear the flag so the stream behaves as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (!file)
        close(fd);
    return file;
}

std::optional<file_status> status_of(const char* path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return std::nullopt;
    return status_from(st);
}

std::optional<file_status> status_of(std::FILE* file)
{
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0)
        return std::nullopt;
    return status_from(st);
}

bool truncate_file(std::FILE* file, long size)
{
    if (!file || size < 0 || !flush_under_size_limit(file))
        return false;
    const int fd = fileno(file);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    // A file that grows past the limit would end the process.
    const auto growth = static_cast<std::size_t>(size > st.st_size ? size - st.st_size : 0);
    if (room_under_size_limit(static_cast<std::uint64_t>(st.st_size), growth) < growth) {
        errno = EFBIG;
        return false;
    }
    return ftruncate(fd, size) == 0;
}

int make_folder(const char* path)
{
    if (!path)
        return EINVAL;
    return mkdir(path, 0755) == 0 ? 0 : errno;
}

bool remove_empty_folder(const char* path)
{
    return path && rmdir(path) == 0;
}

std::optional<disk_space> disk_space_of(const char* folder)
{
    struct statvfs st;
    if (!folder || statvfs(folder, &st) != 0)
        return std::nullopt;
    return disk_space{static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
                      static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize};
}

bool copy_file_tail(std::FILE* from, long offset, std::FILE* to)
{
    if (!from || !to || offset < 0 || !flush_under_size_limit(from) || !flush_under_size_limit(to))
        return false;
    const int in = fileno(from);
    const int out = fileno(to);
    const off_t end = lseek(out, 0, SEEK_END);
    struct stat source;
    if (end < 0 || fstat(in, &source) != 0)
        return false;
    // A copy that would pass the file-size limit would end the process: none is made. The tail is
    // the one of now: what is added to from meanwhile is not copied.
    std::size_t left = static_cast<std::size_t>(source.st_size > offset ? source.st_size - offset : 0);
    if (room_under_size_limit(static_cast<std::uint64_t>(end), left) < left) {
        errno = EFBIG;
        return false;
    }
    off_t at = offset;
    bool copied = false;
    // The kernel copy refuses a destination opened for appending; write() appends there.
    const int flags = fcntl(out, F_GETFL);
    while (flags >= 0 && (flags & O_APPEND) == 0) {
        const ssize_t n =
            left > 0 ? copy_file_range(in, &at, out, nullptr, std::min<std::size_t>(left, 1 << 30), 0) : 0;
        if (n > 0) {
            copied = true;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        // File systems or kernels without an in-kernel copy of these files: through a buffer.
        if (copied || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
            return false;
        break;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = left > 0 ? pread(in, buffer, std::min(sizeof buffer, left), at) : 0;
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += got;
        left -= static_cast<std::size_t>(got);
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

}  // namespace sys
