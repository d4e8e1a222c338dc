// Files and folders: size, existence and times, whole-file reads and writes, folder chains, tree
// removal that never follows links, walking and copying trees, listings and path splitters.
// No state; any thread. Paths take either slash.
#pragma once

#include "strings/SZString.h"

#include <cstdio>
#include <ctime>
#include <list>
#include <map>

namespace OS {

// The size of a regular file; -1 when it cannot be opened, is no regular file (a FIFO, a device
// or a folder is refused without waiting for it) or is larger than an int can hold.
int GetFileSize(const char* path);
int FileExists(const char* path);
// 0 when it cannot be opened or is no regular file.
time_t GetFileMTime(const char* path);
// Files of 1 to 524,288,000 bytes: *out gets a new[] array of size + 4 bytes with a NUL at size;
// returns the size. 0 (and *out untouched) when it cannot be opened or read, is no regular file, is
// empty or larger.
int ReadWholeFile(const char* path, char** out);
// 0 when it cannot be opened or is no regular file, -99981 when empty or larger than capacity,
// else the size (a NUL follows when there is room).
int ReadFileInto(const char* path, char* buffer, int capacity);
// count <= 0: the text length. The bytes written (fewer than count when a write fails or would pass
// the process's file-size limit); 0 when it cannot be opened, -1 for null data.
int WriteWholeFile(const char* path, const char* data, int count);
FILE* FOpenNative(const char* path, const char* mode);
// Cuts or extends the stream's file: 0, or -1 (also where it would grow past the process's
// file-size limit).
int TruncateFile(FILE* file, long size);
// Copies one file (into the folder when the destination is one). keepExisting: an existing
// destination stays as it is. 0, or -1 when the copy failed.
int CopyFileByCmd(const char* source, const char* destination, int keepExisting);

// Creates every folder along the path up to its last separator. 0 when the whole path exists.
int MakeDirs(const char* path);
// 0 when it exists or was made, else -800000 - the error number.
int MakeOneDir(const char* path);
// Removes the tree; links inside are removed, never followed, and so is a link named by the path
// itself, whatever separators follow it ("link/" removes the link only). Refuses (-99999) "",
// "/", any path that resolves to "/" and the root of drive C. 0 when the tree is gone, -1 when
// something stayed.
int RMDirForce(const char* path, int ignored);
int RemoveDir(const char* path);
int RemoveDirEx(const char* path);
int RMDirUseRsync(const char* path);
// RemoveDir on a thread of its own that nobody joins. 1 when started.
int RemoveDirAsync(const char* path);
// Removes the empty folder and then up to levels - 1 of its empty parents. The number removed.
int RemoveEmptyDir(const char* path, int levels);

// Non-zero ends the walk and becomes its result.
typedef int (*WalkDirCallback)(int depth, const char* path, void* user);
typedef int (*WalkFileCallback)(int depth, const char* folder, const char* name, void* user);
// -99999 for an empty folder, else 0 or the first non-zero callback result. Links are reported as
// files and never entered.
int WalkDir(const char* folder, const char* suffix, WalkDirCallback onDir, WalkFileCallback onFile, int recurse,
            void* user, int maxDepth);
// -1 when either folder is empty, else the walk's result.
int CopyDir(const char* destination, const char* source, const char* suffix, int recurse, int keepExisting);
int ListFilesByTime(const char* folder, std::list<SZString>& names, const char* suffix, int maximum);
int ListFilesWithTime(const char* folder, std::map<SZString, time_t>& names, const char* suffix, int maximum);
int ListSubDirs(const char* folder, std::list<SZString>& names, int maximum);

const char* GetFileName(const char* path);
char* GetDirPart(const char* path, char* out, int capacity);
int GetParentDir(char* out, const char* path);
int SplitFileExt(const char* file, SZString& name, SZString& ext);
const char* FindPathSep(const char* text);
// Makes every separator the platform's own ('/'), in place.
char* SlashToBackslash(char* text);

}  // namespace OS
