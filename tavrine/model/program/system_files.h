// The files of the running system rather than of its users: everything under /proc, /sys and
// /dev, device nodes wherever they stand, and the files of the kernel's own file systems. A
// script reaching them could read the process's memory and environment or write to a device,
// so scripts are kept away from them. Pure checks; any thread; they allocate nothing and never
// throw, so that Lua's C functions may call them.
#pragma once

namespace system_files {

// Why the path may not be used, or nullptr when it may: English text, which a caller shows
// translated in the context "system_files". The path is taken after its links;
// one that does not exist yet is judged by the folder it would be made in.
const char* path_refusal(const char* path) noexcept;
// The same for the name itself rather than what it leads to (removing or renaming a link):
// the folder it stands in decides.
const char* entry_refusal(const char* path) noexcept;
// The same for a file already opened: a device, a file of the kernel's file systems (proc,
// sysfs and the like), or one standing under /proc, /sys or /dev, whatever name led to it.
const char* descriptor_refusal(int fd) noexcept;

// Opens path as open(2) would with flags (O_CLOEXEC is added), judged on what was opened, never
// on the name alone: -1 with reason set when it is refused, -1 with errno when it failed. A
// file that does not exist yet is made (O_CREAT) in the folder the name or its last link leads
// to, judged before the file is made there and made only as a new file, so no link swapped in
// meanwhile leads the creation elsewhere; O_TRUNC empties a file only once it was judged.
int open_judged(const char* path, int flags, const char*& reason) noexcept;

}  // namespace system_files
