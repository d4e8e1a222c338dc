// Files and folders of the local file system for the SDK's file utilities: folder listings,
// existence, sizes and times, folder creation and removal, truncation and disk space.
// No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace sys {

struct folder_entry {
    std::string name;
    bool folder;  // a link is never a folder here, whatever it points to
};

// The entries of a folder in the order the system lists them, "." and ".." excepted; an empty
// folder text lists the current folder. False when the folder cannot be opened.
bool list_folder(const std::string& folder, std::vector<folder_entry>& entries);

bool path_exists(const char* path);

// The path with every link and "." or ".." resolved (the path must exist); nullopt otherwise.
std::optional<std::string> resolved_path(const char* path);

// Opens a regular file for reading in binary mode. The open never blocks (a FIFO without a writer,
// a device), and anything that is not a regular file (FIFO, device, socket, folder) is refused:
// null then, as for a file that cannot be opened.
std::FILE* open_regular_file(const char* path);

struct file_status {
    std::int64_t size;
    std::time_t modified;
};
// Size and modification time of the file at path (links followed), or of an open stream.
std::optional<file_status> status_of(const char* path);
std::optional<file_status> status_of(std::FILE* file);

// Writes count bytes into a new file beside path ("<path>.scratch-" and six characters, locked
// while it is written) and renames it over path once everything is on disk, so that a full disk or
// a crash leaves the old file whole. A file that existed keeps its permissions. False (path then
// unchanged, no scratch file left) when anything fails, also when count is beyond the process's
// file-size limit. Scratch files of earlier saves to path that nobody writes any longer (their
// writer was killed) are removed first.
bool replace_file(const char* path, const char* data, std::size_t count);

// How many of count bytes a file now size bytes long may still take under the process's file-size
// limit. A write past that limit ends the process (SIGXFSZ) instead of failing, so a writer that
// appends writes no more than this and treats the rest as a failed write. Async-signal-safe.
std::size_t room_under_size_limit(std::uint64_t size, std::size_t count);
// Writes count bytes to a stream whose file is size bytes long with what the stream holds (as
// fwrite does), but only what fits under the process's file-size limit; the bytes written, fewer
// than count when the write fails or the rest would pass the limit (errno EFBIG then).
std::size_t write_under_size_limit(std::FILE* file, std::uint64_t size, const void* data, std::size_t count);

// Writes what the stream still holds of earlier writes, when that fits under the process's
// file-size limit as it is now: the limit may have been lowered since those writes were let
// through, and a write past it would end the process. Otherwise the held bytes are dropped
// (errno EFBIG), so that no later flush or close writes them either. False then, and when the
// write fails.
bool flush_under_size_limit(std::FILE* file);
// Closes the stream after flush_under_size_limit; false when that or the close fails (what the
// stream held is then dropped).
bool close_under_size_limit(std::FILE* file);
// Closes the stream without writing what it still holds: for a file that is given up and removed.
void close_unwritten(std::FILE* file);

// Cuts or extends an open stream's file to size bytes (its buffer is flushed first, as
// flush_under_size_limit does). False also when the file would grow past the process's file-size
// limit (errno EFBIG).
bool truncate_file(std::FILE* file, long size);

// Makes one folder (mode 0755). 0, or the system's error number.
int make_folder(const char* path);
// Removes the folder when it is empty; a file of that name is never removed.
bool remove_empty_folder(const char* path);

struct disk_space {
    std::uint64_t free_bytes;  // what an unprivileged writer may still use
    std::uint64_t total_bytes;
};
std::optional<disk_space> disk_space_of(const char* folder);

// Copies the bytes of from's file from offset to its end (as it is at the call) onto the end of
// to's file, inside the kernel where it can (no copy through this process); both streams are
// flushed first, as flush_under_size_limit does. False when a read or write fails (to's file may
// then hold a part) or when to's file would pass the process's file-size limit (nothing is copied
// then).
bool copy_file_tail(std::FILE* from, long offset, std::FILE* to);

}  // namespace sys
