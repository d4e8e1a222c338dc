#include "model/program/process_resources.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace process_resources {

namespace {

constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();

// Entries of a folder of /proc other than "." and "..", or 0 when it cannot be read; then
// errno tells why.
std::uint64_t count_entries(const char* folder)
{
    DIR* dir = ::opendir(folder);
    if (!dir)
        return 0;
    std::uint64_t n = 0;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ++n;
    ::closedir(dir);
    return n;
}

// The first number of a small /proc file, or none.
bool read_number(const char* path, std::uint64_t& value)
{
    std::FILE* file = std::fopen(path, "re");
    if (!file)
        return false;
    unsigned long long n = 0;
    const bool ok = std::fscanf(file, "%llu", &n) == 1;
    std::fclose(file);
    value = n;
    return ok;
}

// The number after "name:" in a /proc status file.
bool status_field(const char* path, const char* name, std::uint64_t& value)
{
    std::FILE* file = std::fopen(path, "re");
    if (!file)
        return false;
    char line[256];
    const std::size_t length = std::strlen(name);
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file))
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::strtoull(line + length + 1, nullptr, 10);
            found = true;
        }
    std::fclose(file);
    return found;
}

// Threads the system runs now, all users together ("running/total" in /proc/loadavg).
bool system_threads(std::uint64_t& value)
{
    std::FILE* file = std::fopen("/proc/loadavg", "re");
    if (!file)
        return false;
    double ignored[3];
    unsigned long running = 0;
    unsigned long long total = 0;
    const bool ok =
        std::fscanf(file, "%lf %lf %lf %lu/%llu", &ignored[0], &ignored[1], &ignored[2], &running, &total) == 5;
    std::fclose(file);
    value = total;
    return ok;
}

// Threads of every process of the real user, which the user's process limit counts.
std::uint64_t user_threads()
{
    const uid_t uid = ::getuid();
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return 0;
    std::uint64_t total = 0;
    char path[300];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "/proc/%s/status", entry->d_name);
        std::uint64_t owner = 0;
        std::uint64_t threads = 0;
        if (status_field(path, "Uid", owner) && owner == uid && status_field(path, "Threads", threads))
            total += threads;
    }
    ::closedir(dir);
    return total;
}

std::uint64_t less(std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : 0;
}

}  // namespace

descriptor_limit raise_descriptor_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    descriptor_limit result{limit.rlim_cur, limit.rlim_cur};
    if (limit.rlim_cur == limit.rlim_max)
        return result;
    // The kernel refuses more than its own ceiling even where the hard limit says "unlimited".
    rlim_t wanted = limit.rlim_max;
    std::uint64_t ceiling = 0;
    if (read_number("/proc/sys/fs/nr_open", ceiling) && (wanted == RLIM_INFINITY || wanted > ceiling))
        wanted = ceiling;
    if (wanted <= limit.rlim_cur)
        return result;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        result.now = wanted;
    return result;
}

std::uint64_t free_descriptors()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return unbounded;
    // Each start of a device's thread or upload asks, so listing every open descriptor would make
    // a fleet's run cost the square of its size. Newer kernels give the number of open
    // descriptors as the size of the folder: one call, whatever their number, and no descriptor
    // taken for it.
    struct stat folder { };
    if (::stat("/proc/self/fd", &folder) == 0 && folder.st_size > 0)
        return less(limit.rlim_cur, std::uint64_t(folder.st_size));
    // Older kernels give a size of 0: the folder is listed. Its own descriptor is among those
    // counted; it is closed again at once. Only a folder that cannot be opened counts none.
    const std::uint64_t open = count_entries("/proc/self/fd");
    // Without a descriptor for the folder none is left: the limit is reached, not unknown.
    if (open == 0 && (errno == EMFILE || errno == ENFILE))
        return 0;
    return less(limit.rlim_cur, open);
}

std::uint64_t free_threads()
{
    std::uint64_t left = unbounded;
    std::uint64_t system_max = 0;
    std::uint64_t system_now = 0;
    if (read_number("/proc/sys/kernel/threads-max", system_max) && system_threads(system_now))
        left = less(system_max, system_now);
    rlimit limit{};
    // The superuser is not held to the process limit.
    if (::geteuid() != 0 && ::getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        left = std::min(left, less(limit.rlim_cur, user_threads()));
    return left;
}

std::uint32_t more_lines_at_once()
{
    const std::uint64_t by_descriptors = less(free_descriptors(), descriptors_kept) / descriptors_per_line;
    const std::uint64_t by_threads = less(free_threads(), threads_kept);
    const std::uint64_t n = std::min(by_descriptors, by_threads);
    return n >= std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() - 1
                                                          : std::uint32_t(n);
}

}  // namespace process_resources
