/*
 * Answers questions about processes and memory from entries under /proc. Directory names give the
 * process ids, exe links the program files, and comm the short name. Memory takes two steps: one
 * function loads the text, the other computes the figures from it and so works on any string.
 * Sources that cannot be opened or read give empty results.
 */
#include "platform/sys/proc.h"

#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace sys {

std::vector<pid_t> list_processes()
{
    std::vector<pid_t> pids;
    DIR* dir = opendir("/proc");
    if (!dir)
        return pids;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        // Process folders are named by digits alone; entries such as "self" or "meminfo" fail the
        // test.
        bool digits = *name != '\0';
        for (const char* p = name; *p; ++p)
            digits = digits && std::isdigit(static_cast<unsigned char>(*p));
        if (digits)
            pids.push_back(static_cast<pid_t>(std::atol(name)));
    }
    closedir(dir);
    return pids;
}

namespace {

std::string link_target(const std::string& link)
{
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink(link.c_str(), path, sizeof path);
    // A target that fills the whole buffer may have been cut.
    return n > 0 && static_cast<std::size_t>(n) < sizeof path ? std::string(path, static_cast<std::size_t>(n))
                                                              : std::string();
}

}  // namespace

bool process_exists(pid_t pid)
{
    return pid > 0 && access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

pid_t current_process_id()
{
    return getpid();
}

std::string executable_path()
{
    return link_target("/proc/self/exe");
}

std::string process_image_path(pid_t pid)
{
    return link_target("/proc/" + std::to_string(pid) + "/exe");
}

std::string process_name(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::optional<memory_info> parse_memory_info(const std::string& meminfo)
{
    std::map<std::string, long> kb;
    std::istringstream lines(meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // atol skips the blanks and stops at the unit: "MemFree:   2048 kB" stores 2048.
        kb[line.substr(0, colon)] = std::atol(line.c_str() + colon + 1);
    }
    for (const char* key : {"MemTotal", "MemFree", "Buffers", "Cached", "Shmem"})
        if (!kb.count(key))
            return std::nullopt;
    memory_info info{};
    info.total = kb["MemTotal"] / 1024;
    info.free = kb["MemFree"] / 1024;
    info.shared = kb["Shmem"] / 1024;
    // SReclaimable is not among the required keys; when absent, the map lookup yields 0.
    const long buff_cache_kb = kb["Buffers"] + kb["Cached"] + kb["SReclaimable"];
    info.buff_cache = buff_cache_kb / 1024;
    const long available_kb = kb.count("MemAvailable") ? kb["MemAvailable"] : kb["MemFree"] + buff_cache_kb;
    info.available = available_kb / 1024;
    // The difference is taken in kB and divided once: 4096000 total less 1024000 available gives
    // 3000 MB. Dividing first could be off by one.
    info.used = (kb["MemTotal"] - available_kb) / 1024;
    return info;
}

std::optional<memory_info> read_memory_info()
{
    std::ifstream in("/proc/meminfo");
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return parse_memory_info(text.str());
}

}  // namespace sys
