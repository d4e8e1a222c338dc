// What the process can still hold at once: open files and threads. A batch run starts no more
// devices than these allow, since a thread whose event loop finds no descriptor left ends the
// whole process, uploads and all. Free functions, any thread.
#pragma once

#include <cstdint>

namespace process_resources {

// What a running device line holds at most: its back-end thread with its event loop's wake-up
// descriptor, its device connection and its temporary firmware file, with room to spare; through
// a device library, the library's session with the device and the firmware file it reads.
constexpr std::uint32_t descriptors_per_line = 4;
// What a device library opens once, when it is first loaded: its completion port and the
// wake-up descriptors of its threads.
constexpr std::uint32_t descriptors_per_library = 4;
// Kept free for what the rest of the tool opens while devices run: service connections, the
// cache and pack files, the session log, scripts.
constexpr std::uint32_t descriptors_kept = 48;
constexpr std::uint32_t threads_kept = 16;

struct descriptor_limit {
    std::uint64_t before = 0;  // the soft limit found at start
    std::uint64_t now = 0;  // the soft limit in force
};

// Raises the soft limit of open files to the hard one, as far as the system allows.
descriptor_limit raise_descriptor_limit();

// Descriptors the process may still open: the soft limit less those open now.
std::uint64_t free_descriptors();
// Threads the process may still start (the user's process limit, the system's thread limit);
// UINT64_MAX when neither bounds it.
std::uint64_t free_threads();

// How many more device lines than those running now fit in what is left; 0 when not one does.
std::uint32_t more_lines_at_once();

}  // namespace process_resources
