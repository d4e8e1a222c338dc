/*
 * Wraps file and folder work behind functions that report failure through their results. Most
 * paths pass through Native, which turns backslashes into slashes before the system sees them.
 * Whole-file reads take the size from the stream they have opened, then read exactly that much.
 * Tree removal goes through RefusedRoot before RemoveTree, and copying a tree is a WalkDir whose
 * file callback, CopyOne, rebuilds each path under the destination. The time listings share
 * ListFiles and differ in how they hand over its result.
 */
#include "base/FileUtils.h"

#include "base/OSUtils.h"
#include "strings/StrUtils.h"

#include "platform/sys/files.h"
#include "platform/sys/remove_tree.h"
#include "platform/sys/thread.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace OS {

namespace {

// This is 500 * 1024 * 1024 bytes, which also fits the int that ReadWholeFile returns.
constexpr int max_whole_file = 524288000;

bool IsSep(char c)
{
    return c == '/' || c == '\\';
}

std::string Native(const char* path)
{
    std::string p(path ? path : "");
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

// Runs from cheap to costly: spellings first, then the path normalised as text, then the path as
// the file system resolves it. A path that cannot be resolved is not refused here.
bool RefusedRoot(const char* path)
{
    if (!path || !*path || std::strcmp(path, "/") == 0 || strcasecmp(path, "C:\\") == 0 || strcasecmp(path, "C:/") == 0)
        return true;
    // Other spellings of the root ("//", "/a/..") are refused as well, and so is a link to it: the
    // path is compared as the system resolves it.
    const std::string native = Native(path);
    if (std::filesystem::path(native).lexically_normal() == "/")
        return true;
    const auto resolved = sys::resolved_path(native.c_str());
    return resolved && *resolved == "/";
}

int RemoveTree(const char* path)
{
    return sys::remove_tree(Native(path).c_str());
}

// The folder is listed in full before any callback runs. A folder is reported before its contents,
// and the suffix filters files only, so folders that do not match are still entered. With maxDepth
// 1, entries at depths 0 and 1 are reported and deeper ones are not.
int WalkFolder(const std::string& folder, const char* suffix, WalkDirCallback onDir, WalkFileCallback onFile,
               int recurse, void* user, int maxDepth, int depth)
{
    std::vector<sys::folder_entry> entries;
    sys::list_folder(folder, entries);
    for (const auto& entry : entries) {
        if (entry.folder) {
            // Joining under "/" adds no second slash, so "/" and "etc" give "/etc".
            const std::string path = folder.empty() ? entry.name
                : folder == "/"                     ? "/" + entry.name
                                                    : folder + "/" + entry.name;
            if (onDir) {
                if (const int stop = onDir(depth, path.c_str(), user))
                    return stop;
            }
            if (recurse && depth < maxDepth) {
                if (const int stop = WalkFolder(path, suffix, onDir, onFile, recurse, user, maxDepth, depth + 1))
                    return stop;
            }
        } else if ((!suffix || StrEndWith(entry.name.c_str(), suffix)) && onFile) {
            if (const int stop = onFile(depth, folder.c_str(), entry.name.c_str(), user))
                return stop;
        }
    }
    return 0;
}

// sourcePrefix is the number of leading characters to cut from a walked path. For source "/a/src"
// it is 7, so "/a/src/x/f.txt" becomes "x/f.txt", which is then appended to destination.
struct SCopyDirCtx {
    int keepExisting;
    std::string destination;  // with its closing slash
    std::size_t sourcePrefix;
};

// A failed copy returns -1, which is non-zero and so ends the whole walk with that result.
int CopyOne(int, const char* folder, const char* name, void* user)
{
    auto* ctx = static_cast<SCopyDirCtx*>(user);
    const std::string dir(folder);
    const std::string relative_folder = dir.size() > ctx->sourcePrefix ? dir.substr(ctx->sourcePrefix) : "";
    // The closing slash matters, because MakeDirs creates folders only up to the last separator.
    // Files directly in the source folder have no relative part and cause no folder to be made.
    if (!relative_folder.empty())
        MakeDirs((ctx->destination + relative_folder + "/").c_str());
    const std::string source = dir.empty() ? std::string(name) : dir + "/" + name;
    const std::string target =
        ctx->destination + (source.size() > ctx->sourcePrefix ? source.substr(ctx->sourcePrefix) : std::string(name));
    return CopyFileByCmd(source.c_str(), target.c_str(), ctx->keepExisting);
}

struct TimedName {
    std::string name;
    time_t time;
};

// The maximum counts files in listing order, before any sorting by time; 0 or less means no limit.
// A file whose status cannot be read is still listed, with time 0.
int ListFiles(const char* folder, const char* suffix, int maximum, std::vector<TimedName>& taken)
{
    if (!folder)
        return 0;
    const std::string dir = Native(folder);
    std::vector<sys::folder_entry> entries;
    sys::list_folder(dir, entries);
    for (const auto& entry : entries) {
        if (maximum > 0 && static_cast<int>(taken.size()) >= maximum)
            break;
        if (entry.folder || (suffix && !StrEndWith(entry.name.c_str(), suffix)))
            continue;
        const auto status = sys::status_of((dir + "/" + entry.name).c_str());
        taken.push_back({entry.name, status ? status->modified : 0});
    }
    return static_cast<int>(taken.size());
}

}  // namespace

int GetFileSize(const char* path)
{
    FILE* file = sys::open_regular_file(path);
    if (!file)
        return -1;
    // Asked of the open stream rather than the path, so the size belongs to the file that was
    // opened.
    const auto status = sys::status_of(file);
    std::fclose(file);
    // A size the int result cannot hold is an error, never a wrapped size.
    if (!status || status->size > std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(status->size);
}

// True for folders as well, which MakeDirs and MakeOneDir depend on.
int FileExists(const char* path)
{
    return path && sys::path_exists(Native(path).c_str()) ? 1 : 0;
}

time_t GetFileMTime(const char* path)
{
    FILE* file = sys::open_regular_file(path);
    if (!file)
        return 0;
    const auto status = sys::status_of(file);
    std::fclose(file);
    return status ? status->modified : 0;
}

// The caller owns the array and frees it with delete[]. *out is assigned only after the full read,
// so each failing path leaves it untouched.
int ReadWholeFile(const char* path, char** out)
{
    FILE* file = out ? sys::open_regular_file(path) : nullptr;
    if (!file)
        return 0;
    const auto status = sys::status_of(file);
    if (!status || status->size < 1 || status->size > max_whole_file) {
        std::fclose(file);
        return 0;
    }
    const auto size = static_cast<std::size_t>(status->size);
    char* buffer = new (std::nothrow) char[size + 4];
    if (!buffer) {
        std::fclose(file);
        return 0;
    }
    const std::size_t got = std::fread(buffer, 1, size, file);
    std::fclose(file);
    if (got != size) {
        // Shrunk or unreadable meanwhile: no half file is handed out as a whole one.
        delete[] buffer;
        return 0;
    }
    std::memset(buffer + size, 0, 4);
    *out = buffer;
    return static_cast<int>(size);
}

int ReadFileInto(const char* path, char* buffer, int capacity)
{
    FILE* file = buffer ? sys::open_regular_file(path) : nullptr;
    if (!file)
        return 0;
    const auto status = sys::status_of(file);
    // A file of exactly capacity bytes is accepted, but then no NUL is written: 10 bytes in a
    // buffer of 10 fill it completely. Callers that need text must offer one byte more.
    if (!status || status->size < 1 || status->size > capacity) {
        std::fclose(file);
        return -99981;
    }
    const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(status->size), file);
    std::fclose(file);
    if (got < static_cast<std::size_t>(capacity))
        buffer[got] = '\0';
    return static_cast<int>(got);
}

int WriteWholeFile(const char* path, const char* data, int count)
{
    // Tested before the open, because mode "wb+" empties an existing file.
    if (!data)
        return -1;
    // Binary data needs a positive count, since strlen stops at the first zero byte. An empty text
    // still creates or empties the file and returns 0.
    if (count <= 0)
        count = static_cast<int>(std::strlen(data));
    FILE* file = path ? std::fopen(path, "wb+") : nullptr;
    if (!file)
        return 0;
    // Unbuffered, so that a write the disk refuses shows in the count and not only at the close.
    std::setvbuf(file, nullptr, _IONBF, 0);
    int written = 0;
    // A partial write continues from where it stopped, and a write of 0 bytes ends the loop, so
    // the result tells how far it got.
    while (written < count) {
        // Under a file-size limit only what fits is written: a write past it would end the process.
        const std::size_t n = sys::write_under_size_limit(file, static_cast<std::uint64_t>(written), data + written,
                                                          static_cast<std::size_t>(count - written));
        if (n == 0)
            break;
        written += static_cast<int>(n);
    }
    std::fclose(file);
    return written;
}

FILE* FOpenNative(const char* path, const char* mode)
{
    // Paths longer than 511 characters are refused, not cut, so no other file is opened by
    // mistake.
    if (!path || !mode || std::strlen(path) > 511)
        return nullptr;
    return std::fopen(Native(path).c_str(), mode);
}

int TruncateFile(FILE* file, long size)
{
    return sys::truncate_file(file, size) ? 0 : -1;
}

int CopyFileByCmd(const char* source, const char* destination, int keepExisting)
{
    if (!source || !destination || !*source || !*destination)
        return -1;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path target = Native(destination);
    // Copying "a/b.txt" to an existing folder "out" writes "out/b.txt".
    if (fs::is_directory(target, error))
        target /= fs::path(Native(source)).filename();
    // A skipped existing target sets no error, so with keepExisting it counts as success and
    // returns 0.
    const auto options = keepExisting ? fs::copy_options::skip_existing : fs::copy_options::overwrite_existing;
    fs::copy_file(Native(source), target, options, error);
    return error ? -1 : 0;
}

// For "a/b/c.txt" this makes "a" and "a/b", then returns 0 only if "a/b/c.txt" itself exists. To
// create the last folder too, end the path with a separator.
int MakeDirs(const char* path)
{
    if (!path || !*path)
        return -1;
    std::string buffer(path);
    // Starts at 1 so that a leading slash does not yield an empty folder name.
    for (std::size_t i = 1; i < buffer.size(); ++i) {
        if (!IsSep(buffer[i]))
            continue;
        // The NUL ends the path at this folder for one call, and the separator is put back as '/'
        // afterwards.
        buffer[i] = '\0';
        sys::make_folder(buffer.c_str());  // an existing folder or a failure shows in the final check
        buffer[i] = '/';
    }
    return FileExists(buffer.c_str()) ? 0 : -1;
}

int MakeOneDir(const char* path)
{
    if (!path || !*path)
        return -800000;
    if (FileExists(path))
        return 0;
    std::printf("MakeOneDir[%s]\r\n", path);
    const int error = sys::make_folder(Native(path).c_str());
    if (error == 0)
        return 0;
    SetLastErrorNo(error);
    // Error number 13, for instance, gives -800013.
    return -800000 - GetLastErrorNo();
}

int RMDirForce(const char* path, int)
{
    // The refusal must come before the removal, and it also keeps a null path away from the
    // printf.
    if (RefusedRoot(path))
        return -99999;
    std::printf("RMDirForce:%s\r\n", path);
    return RemoveTree(path);
}

int RemoveDir(const char* path)
{
    return RMDirForce(path, 0);
}

// The second argument is ignored by RMDirForce, so this behaves exactly as RemoveDir.
int RemoveDirEx(const char* path)
{
    return RMDirForce(path, 1);
}

int RMDirUseRsync(const char* path)
{
    // Refuses the spelling "./" in addition to what RefusedRoot covers. The removal itself is the
    // same RemoveTree call that RMDirForce makes.
    if (!path || !*path || std::strcmp(path, "/") == 0 || std::strcmp(path, "./") == 0)
        return -99999;
    std::printf("RMDirUseRsync:%s\r\n", path);
    if (RefusedRoot(path))
        return -99999;
    return RemoveTree(path);
}

// A return of 1 says only that the thread started; the result of the removal is dropped.
int RemoveDirAsync(const char* path)
{
    if (!path)
        return 0;
    // The thread may outlive the caller's string, so it gets its own copy and frees it. If the
    // thread does not start, the copy is freed here instead.
    char* copy = StrDup(path);
    sys::thread worker;
    const bool started = worker.start(
        [](void* arg) -> unsigned {
            char* owned = static_cast<char*>(arg);
            RemoveDir(owned);
            delete[] owned;
            return 0;
        },
        copy);
    if (!started) {
        delete[] copy;
        return 0;
    }
    worker.detach();
    return 1;
}

// With levels 2, "/a/b/c" loses "c" and then "b", and 2 is returned. The climb ends at the first
// folder that cannot be removed. A levels of 0 or less never equals the count, so it sets no
// limit.
int RemoveEmptyDir(const char* path, int levels)
{
    if (!path)
        return 0;
    std::printf("RemoveEmptyDir:%s\r\n", path);
    std::string current = Native(path);
    int count = 0;
    // Folders only: a file of the same name is never removed by this.
    while (!current.empty() && sys::remove_empty_folder(current.c_str())) {
        if (++count == levels)
            break;
        std::size_t end = current.size();
        // Steps over a closing slash; otherwise the search below would find that slash and yield
        // the same folder again. "/a/b/c/" is cut to "/a/b".
        if (end > 1 && current[end - 1] == '/')
            --end;
        const std::size_t cut = current.rfind('/', end - 1);
        // A cut at 0 would leave the root, so the climb stops at a top-level folder.
        if (cut == std::string::npos || cut == 0)
            break;
        current.resize(cut);
    }
    return count;
}

int WalkDir(const char* folder, const char* suffix, WalkDirCallback onDir, WalkFileCallback onFile, int recurse,
            void* user, int maxDepth)
{
    if (!folder || !*folder)
        return -99999;
    std::string top = Native(folder);
    // Without this, joined paths would contain a double slash; "/" alone is kept.
    if (top.size() > 1 && top.back() == '/')
        top.pop_back();
    return WalkFolder(top, suffix, onDir, onFile, recurse, user, maxDepth, 0);
}

// Without a folder callback, folders holding no matching file are not created at the destination.
int CopyDir(const char* destination, const char* source, const char* suffix, int recurse, int keepExisting)
{
    if (!destination || !source || !*destination || !*source)
        return -1;
    SCopyDirCtx ctx;
    ctx.keepExisting = keepExisting;
    ctx.destination = Native(destination);
    if (ctx.destination.back() != '/')
        ctx.destination += '/';
    std::string from = Native(source);
    // Counts the slash after the source folder whether or not the caller wrote it: "/a/src" and
    // "/a/src/" both give 7. WalkDir normalises source in the same way, so the prefix fits the
    // paths it reports.
    ctx.sourcePrefix = from.size() + (from.back() == '/' ? 0 : 1);
    // The limit of 8 means files at depths 0 to 8 are copied when recurse is set.
    return WalkDir(source, suffix, nullptr, CopyOne, recurse, &ctx, 8);
}

int ListFilesByTime(const char* folder, std::list<SZString>& names, const char* suffix, int maximum)
{
    std::vector<TimedName> taken;
    const int n = ListFiles(folder, suffix, maximum, taken);
    // Oldest first; files with equal times keep their listing order. The names are appended to
    // whatever the list already holds.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const TimedName& a, const TimedName& b) { return a.time < b.time; });
    for (const auto& file : taken)
        names.emplace_back(file.name.c_str());
    return n;
}

int ListFilesWithTime(const char* folder, std::map<SZString, time_t>& names, const char* suffix, int maximum)
{
    std::vector<TimedName> taken;
    const int n = ListFiles(folder, suffix, maximum, taken);
    // A name already in the map gets the new time, so the result can exceed the number of entries
    // added.
    for (const auto& file : taken)
        names[SZString(file.name.c_str())] = file.time;
    return n;
}

int ListSubDirs(const char* folder, std::list<SZString>& names, int maximum)
{
    if (!folder)
        return 0;
    std::vector<sys::folder_entry> entries;
    sys::list_folder(Native(folder), entries);
    int n = 0;
    for (const auto& entry : entries) {
        if (!entry.folder)
            continue;
        if (maximum > 0 && n >= maximum)
            break;
        names.emplace_back(entry.name.c_str());
        ++n;
    }
    return n;
}

// The result points into path and lives as long as it does. "a/b/" gives an empty name.
const char* GetFileName(const char* path)
{
    if (!path)
        return nullptr;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsSep(*p))
            name = p + 1;
    return name;
}

char* GetDirPart(const char* path, char* out, int capacity)
{
    if (!out || capacity < 1)
        return out;
    out[0] = '\0';
    if (!path)
        return out;
    const int length = static_cast<int>(GetFileName(path) - path);
    // Keeps the closing separator, so "a/b.txt" gives "a/". A part that does not fit leaves out
    // empty instead of cut short.
    if (length < capacity) {
        std::memcpy(out, path, static_cast<std::size_t>(length));
        out[length] = '\0';
    }
    return out;
}

// out must have room for 512 bytes. "/a/b/" becomes "/a" and returns its length, 2. When no
// separator is found after the first character, as in "/a", the result is 0 and out keeps the
// copied path.
int GetParentDir(char* out, const char* path)
{
    if (!out || !path || !*path)
        return -1;
    StrCopy(out, path, 512);
    int end = static_cast<int>(std::strlen(out));
    if (end > 1 && IsSep(out[end - 1]))
        --end;
    for (int i = end - 1; i > 0; --i) {
        if (IsSep(out[i])) {
            out[i] = '\0';
            return i;
        }
    }
    return 0;
}

int SplitFileExt(const char* file, SZString& name, SZString& ext)
{
    if (!file)
        return -1;
    const std::size_t length = std::strlen(file);
    // Outside 1 to 127 characters, name and ext are left as they were, although the result is
    // still 0.
    if (length < 1 || length > 127)
        return 0;
    const char* dot = std::strrchr(file, '.');
    // The last dot decides, so "a.tar.gz" splits into "a.tar" and "gz". A leading dot is no
    // extension: ".profile" stays whole.
    if (dot && dot != file) {
        name.SetValueLen(file, static_cast<int>(dot - file));
        ext = dot + 1;
    } else {
        name = file;
        ext = "";
    }
    return 0;
}

const char* FindPathSep(const char* text)
{
    return text ? std::strpbrk(text, "\\/") : nullptr;
}

char* SlashToBackslash(char* text)
{
    for (char* p = text; p && *p; ++p)
        if (*p == '\\')
            *p = '/';
    return text;
}

}  // namespace OS
