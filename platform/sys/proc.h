// Readers of /proc: the running processes, their program files, and the memory figures.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sys {

std::vector<pid_t> list_processes();
// True while /proc holds the process (a zombie counts until it is reaped).
bool process_exists(pid_t pid);
pid_t current_process_id();
// The running program's own file (readlink of /proc/self/exe); empty when it cannot be read.
std::string executable_path();
// The program file of a process (readlink of /proc/<pid>/exe); empty when it cannot be read.
std::string process_image_path(pid_t pid);
// The program name the kernel keeps for a process (/proc/<pid>/comm, at most 15 characters).
std::string process_name(pid_t pid);

// In MB, as the system's memory report shows them.
struct memory_info {
    long total, used, free, shared, buff_cache, available;
};
std::optional<memory_info> read_memory_info();
// The same figures parsed from a text in the format of /proc/meminfo.
std::optional<memory_info> parse_memory_info(const std::string& meminfo);

}  // namespace sys
