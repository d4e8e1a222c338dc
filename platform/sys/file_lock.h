// Whole-file locks between processes and between open descriptors of one process (flock).
#pragma once

namespace sys {

// Opens or creates the file for reading and writing and locks it exclusively. With wait, blocks
// until the lock is granted; without, a held lock gives -1 at once. The descriptor, or -1.
int open_locked_file(const char* path, bool wait);
// Unlocks and closes; nothing for -1.
void close_locked_file(int fd);

}  // namespace sys
