/*
 * Checks the OS file helpers against real files in a temporary folder: sizes and times, whole-file
 * reads and writes, copying, making and removing folder trees, walking, listing and splitting
 * paths. A typical test builds its tree with TempDir, calls a helper, and then looks at the disk
 * through std::filesystem or Read rather than through the helper itself. Many removal tests put a
 * file outside the tree and check that it is still there. Helpers that print are called with
 * stdout captured, and some tests compare the text. ReturnsWithin runs calls that might block on a
 * thread of their own, so a hang becomes a failed check.
 */
#include "base/FileUtils.h"
#include "base/MD5.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty string, so a comparison with expected content
// fails without a separate check.
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets access and modification time to the same whole second, so that tests of times do not depend
// on when the files were written.
void SetMTime(const std::string& path, time_t t)
{
    const timeval times[2] = {{t, 0}, {t, 0}};
    utimes(path.c_str(), times);
}

// Handed to WalkDir as the user pointer and filled by the two callbacks. Entries have the form
// depth:name; the files are a set because a folder's entries come in no fixed order.
struct Walked {
    std::vector<std::string> folders;
    std::set<std::string> files;
    std::string stop_at;
};

int OnFolder(int depth, const char* path, void* user)
{
    static_cast<Walked*>(user)->folders.push_back(std::to_string(depth) + ":" + fs::path(path).filename().string());
    return 0;
}

int OnFile(int depth, const char* folder, const char* name, void* user)
{
    auto* walked = static_cast<Walked*>(user);
    walked->files.insert(std::to_string(depth) + ":" + fs::path(folder).filename().string() + "/" + name);
    // 77 is just a non-zero value that a test can recognise when WalkDir returns it.
    return walked->stop_at == name ? 77 : 0;
}

// Runs call on a thread of its own and waits up to limitMs for it to return. A call that blocks
// is reported as such; unblock then frees it (a FIFO's writer end, for example) so that the test
// leaves no thread behind when it can.
bool ReturnsWithin(std::function<void()> call, int limitMs, const std::function<void()>& unblock)
{
    // Owned jointly with the worker, because a call that never returns outlives this function and
    // may still lock the mutex later.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, call = std::move(call)] {
        call();
        // Set under the mutex, so the waiting side can't check the flag and then miss the
        // notification.
        std::lock_guard<std::mutex> hold(shared->mutex);
        shared->done = true;
        shared->done_changed.notify_all();
    });
    bool returned;
    {
        std::unique_lock<std::mutex> hold(shared->mutex);
        returned =
            shared->done_changed.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return shared->done; });
    }
    // Runs after the mutex has been released, so the worker can finish and set done as soon as it
    // is freed.
    if (!returned && unblock)
        unblock();
    std::unique_lock<std::mutex> hold(shared->mutex);
    // This second wait only decides between join and detach. A call that returned after unblock is
    // still reported as blocked, and the function can take up to twice limitMs in waiting.
    if (shared->done_changed.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return shared->done; })) {
        hold.unlock();
        worker.join();
    } else {
        // Destroying a std::thread that is still joinable ends the process, so a worker that is
        // still stuck has to be let go.
        worker.detach();
    }
    return returned;
}

}  // namespace

TEST(FileUtils, sizes_existence_and_times)
{
    TempDir dir;
    const std::string file = dir.write("f.bin", std::string(1234, 'x'));
    EXPECT_EQ(OS::GetFileSize(file.c_str()), 1234);
    // A missing file gives -1, since 0 is the size of an empty one; for the time, 0 is the answer.
    EXPECT_EQ(OS::GetFileSize((dir / "missing").c_str()), -1);
    EXPECT_EQ(OS::FileExists(file.c_str()), 1);
    EXPECT_EQ(OS::FileExists(dir.path().c_str()), 1);
    EXPECT_EQ(OS::FileExists((dir / "missing").c_str()), 0);
    SetMTime(file, 1600000000);
    EXPECT_EQ(OS::GetFileMTime(file.c_str()), 1600000000);
    EXPECT_EQ(OS::GetFileMTime((dir / "missing").c_str()), 0);
}

TEST(FileUtils, file_size_beyond_what_an_int_holds_is_an_error_never_a_wrapped_size)
{
    // Sparse files: no disk is used for the sizes.
    TempDir dir;
    const std::string file = dir / "sparse";
    {
        std::ofstream(file, std::ios::binary).put('x');
    }
    struct Case {
        long long size;
        int expected;
    };
    // Cut to 32 bits, (4LL << 30) + 10 would be 10 and (8LL << 30) + 5 would be 5, both believable
    // sizes. The final case shrinks the same file to 10 bytes, where 10 is the right answer.
    for (const Case c : {Case{INT_MAX, INT_MAX}, Case{static_cast<long long>(INT_MAX) + 1, -1},
                         Case{(4LL << 30) + 10, -1}, Case{(8LL << 30) + 5, -1}, Case{10, 10}}) {
        ASSERT_EQ(truncate(file.c_str(), c.size), 0) << c.size;
        EXPECT_EQ(OS::GetFileSize(file.c_str()), c.expected) << c.size;
    }
}

TEST(FileUtils, fifos_devices_and_folders_are_refused_at_once_and_never_waited_for)
{
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A blocked open of the FIFO's reading end is freed by a writer that comes and goes.
    const auto free_fifo = [fifo] {
        // With O_NONBLOCK the open fails at once when nobody is reading, so this helper can't
        // block in its turn.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
    };
    struct Case {
        const char* what;
        // Answers whether the call gave its own failure result, which differs from helper to
        // helper.
        std::function<bool(const std::string&)> refused;
    };
    const std::vector<Case> calls = {
        {"GetFileSize", [](const std::string& p) { return OS::GetFileSize(p.c_str()) == -1; }},
        {"GetFileMTime", [](const std::string& p) { return OS::GetFileMTime(p.c_str()) == 0; }},
        {"ReadWholeFile",
         [](const std::string& p) {
             char* out = nullptr;
             return OS::ReadWholeFile(p.c_str(), &out) == 0 && out == nullptr;
         }},
        {"ReadFileInto",
         [](const std::string& p) {
             char buffer[16];
             return OS::ReadFileInto(p.c_str(), buffer, sizeof buffer) == 0;
         }},
        {"MD5HexFile",
         [](const std::string& p) {
             // Starts non-empty, so an empty result shows that the call itself cleared it.
             char hex[33] = "x";
             return OS::MD5HexFile(hex, p.c_str()) == -1 && hex[0] == '\0';
         }},
    };
    // Each path would trip a plain open and read in another way: the FIFO waits for a writer,
    // /dev/zero has no end, and a folder can't be read as a file.
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path()}) {
        for (const Case& c : calls) {
            // The flag is on the heap and the lambda below captures copies, because a worker that
            // was detached may still write to it after this loop has moved on.
            auto refused = std::make_shared<std::atomic<bool>>(false);
            const auto refuse = c.refused;
            EXPECT_TRUE(ReturnsWithin([refused, refuse, path] { *refused = refuse(path); }, 30000, free_fifo))
                << c.what << " on " << path << " blocks";
            EXPECT_TRUE(refused->load()) << c.what << " on " << path;
        }
    }
}

TEST(FileUtils, read_whole_file_and_read_into)
{
    TempDir dir;
    // The length is given because the text has a zero byte inside; without it the string would end
    // after "ab".
    const std::string file = dir.write("data", std::string("ab\0cd", 5));
    char* data = nullptr;
    ASSERT_EQ(OS::ReadWholeFile(file.c_str(), &data), 5);
    EXPECT_EQ(std::string(data, 5), std::string("ab\0cd", 5));
    // One zero byte follows the 5 that are counted, and the caller frees the block with delete[].
    EXPECT_EQ(data[5], '\0');
    delete[] data;

    // A marker that is never dereferenced: if it is unchanged, the call left the output pointer
    // alone.
    char* untouched = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(OS::ReadWholeFile(dir.write("empty", "").c_str(), &untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(OS::ReadWholeFile((dir / "missing").c_str(), &untouched), 0);

    // Larger than 524,288,000 bytes: refused without reading (a sparse file costs no disk).
    const std::string huge = dir / "huge";
    {
        std::ofstream(huge, std::ios::binary).put('x');
    }
    ASSERT_EQ(truncate(huge.c_str(), 524288001), 0);
    EXPECT_EQ(OS::ReadWholeFile(huge.c_str(), &untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));

    char buf[8];
    EXPECT_EQ(OS::ReadFileInto(file.c_str(), buf, 8), 5);
    EXPECT_EQ(buf[5], '\0');
    // Five bytes do not fit into 4, which is an error and not a shortened read. A size of exactly
    // 5 is accepted, while a size of 8 also leaves room for the closing zero checked above.
    EXPECT_EQ(OS::ReadFileInto(file.c_str(), buf, 4), -99981);
    EXPECT_EQ(OS::ReadFileInto(file.c_str(), buf, 5), 5);
    // Here an empty file is an error and a missing one gives 0, whereas ReadWholeFile returns 0
    // for both.
    EXPECT_EQ(OS::ReadFileInto((dir / "empty").c_str(), buf, 8), -99981);
    EXPECT_EQ(OS::ReadFileInto((dir / "missing").c_str(), buf, 8), 0);
}

TEST(FileUtils, write_whole_file_and_truncate)
{
    TempDir dir;
    const std::string file = dir / "out";
    // A length of 0 means the text up to its closing zero, hence 5. The shorter write that follows
    // must leave no tail of "hello" behind.
    EXPECT_EQ(OS::WriteWholeFile(file.c_str(), "hello", 0), 5);
    EXPECT_EQ(Read(file), "hello");
    EXPECT_EQ(OS::WriteWholeFile(file.c_str(), "hi", 2), 2);
    EXPECT_EQ(Read(file), "hi");
    // Null data gives -1, while a path that can't be opened gives 0 bytes written.
    EXPECT_EQ(OS::WriteWholeFile(file.c_str(), nullptr, 2), -1);
    EXPECT_EQ(OS::WriteWholeFile((dir / "no/such/out").c_str(), "x", 1), 0);
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_LT(OS::WriteWholeFile("/dev/full", "bytes", 5), 5);  // a full disk is not reported as written
    }

    FILE* f = OS::FOpenNative(file.c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(OS::TruncateFile(f, 1), 0);
    std::fclose(f);
    EXPECT_EQ(Read(file), "h");
    EXPECT_EQ(OS::FOpenNative(std::string(600, 'a').c_str(), "rb"), nullptr);
}

TEST(FileUtils, copy_file_keeps_or_replaces_the_destination)
{
    TempDir dir;
    // A shell would split or expand this name at the space, the semicolon and the $(x); the copy
    // has to take it literally.
    const std::string source = dir.write("src with space;$(x)", "new");
    const std::string target = dir.write("dst", "old");
    // With 1 as the last argument an existing target is kept, and that still counts as success;
    // with 0 it is replaced.
    EXPECT_EQ(OS::CopyFileByCmd(source.c_str(), target.c_str(), 1), 0);
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(OS::CopyFileByCmd(source.c_str(), target.c_str(), 0), 0);
    EXPECT_EQ(Read(target), "new");
    fs::create_directory(dir / "into");
    // When the target is an existing folder, the file is copied into it under its own name.
    EXPECT_EQ(OS::CopyFileByCmd(source.c_str(), (dir / "into").c_str(), 0), 0);
    EXPECT_EQ(Read(dir / "into/src with space;$(x)"), "new");
    EXPECT_EQ(OS::CopyFileByCmd((dir / "missing").c_str(), target.c_str(), 0), -1);
}

TEST(FileUtils, make_dirs_creates_the_folders_above_the_last_separator)
{
    TempDir dir;
    const std::string file_path = dir / "a/b/c/file.txt";
    EXPECT_EQ(OS::MakeDirs(file_path.c_str()), -1);  // the file itself does not exist yet
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_FALSE(fs::exists(file_path));
    // A backslash counts as a separator as well, and the one at the end makes z a folder to create
    // and not a file name.
    EXPECT_EQ(OS::MakeDirs((dir / "x\\y/z/").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
    // Each name stays below the usual 255-byte limit for one component, while the path as a whole
    // is over 400 characters.
    const std::string deep = dir / (std::string(200, 'd') + "/" + std::string(200, 'e') + "/");
    EXPECT_EQ(OS::MakeDirs(deep.c_str()), 0);  // longer than the old 259-character limit
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(OS::MakeDirs(""), -1);
    EXPECT_EQ(OS::MakeDirs(nullptr), -1);

    testing::internal::CaptureStdout();
    EXPECT_EQ(OS::MakeOneDir((dir / "one").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MakeOneDir[" + (dir / "one") + "]\r\n");
    // A folder that already exists is a success too.
    EXPECT_EQ(OS::MakeOneDir((dir / "one").c_str()), 0);
    testing::internal::CaptureStdout();
    // The system's error number is taken off -800000; on Linux ENOENT is 2, so the result is
    // -800002.
    EXPECT_EQ(OS::MakeOneDir((dir / "no/such/one").c_str()), -800000 - ENOENT);
    testing::internal::GetCapturedStdout();
}

TEST(FileUtils, rmdir_force_refuses_roots_without_touching_anything)
{
    testing::internal::CaptureStdout();
    // The last two only turn out to be the root once the dots are resolved, so comparing the text
    // alone would not be enough. The empty capture further down shows that these refusals print
    // nothing.
    for (const char* path : {"", "/", "C:/", "c:\\", "//", "/tmp/..", "/./"})
        EXPECT_EQ(OS::RMDirForce(path, 0), -99999) << path;
    EXPECT_EQ(OS::RMDirForce(nullptr, 0), -99999);
    for (const char* path : {"", "/", "./"})
        EXPECT_EQ(OS::RMDirUseRsync(path), -99999) << path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    // RMDirUseRsync prints its line for this drive root before it refuses it, unlike RMDirForce
    // above.
    EXPECT_EQ(OS::RMDirUseRsync("C:/"), -99999);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RMDirUseRsync:C:/\r\n");
}

TEST(FileUtils, rmdir_force_removes_the_tree_but_never_follows_links_out_of_it)
{
    TempDir dir;
    const std::string outside = dir.write("outside/keep.txt", "precious");
    dir.write("tree/a/b/file", "x");
    dir.write("tree/odd name;rm -rf $(x)/f", "x");
    // Following this link would delete keep.txt outside the tree. The removal must take away the
    // link itself and go no further.
    fs::create_directory_symlink(dir / "outside", dir / "tree/a/link-to-outside");
    fs::create_symlink(outside, dir / "tree/file-link");
    testing::internal::CaptureStdout();
    EXPECT_EQ(OS::RemoveDir((dir / "tree").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RMDirForce:" + (dir / "tree") + "\r\n");
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(Read(outside), "precious");

    // The tree given as a link: the link goes, its target stays.
    fs::create_directory_symlink(dir / "outside", dir / "tree-link");
    testing::internal::CaptureStdout();
    EXPECT_EQ(OS::RemoveDirEx((dir / "tree-link").c_str()), 0);
    testing::internal::GetCapturedStdout();
    // symlink_status looks at the link itself. fs::exists on the plain path would follow it, and a
    // link whose target is gone would count as removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree-link")));
    EXPECT_EQ(Read(outside), "precious");
    testing::internal::CaptureStdout();
    EXPECT_EQ(OS::RMDirForce((dir / "never-was").c_str(), 0), 0);
    testing::internal::GetCapturedStdout();
}

TEST(FileUtils, rmdir_force_of_a_link_written_with_a_trailing_separator_removes_only_the_link)
{
    TempDir dir;
    const std::string kept = dir.write("target/keep.txt", "precious");
    dir.write("target/sub/also.txt", "precious");
    // With a separator or a dot at the end, the system resolves the link and works on its target,
    // so these endings must be taken off before the link is examined. Every round makes the link
    // anew, which works only if the last round removed it.
    for (const char* suffix : {"/", "//", "/.", "/./", "/.//."}) {
        const std::string link = dir / "link";
        fs::create_directory_symlink(dir / "target", link);
        testing::internal::CaptureStdout();
        EXPECT_EQ(OS::RMDirForce((link + suffix).c_str(), 0), 0) << suffix;
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << suffix;
        EXPECT_EQ(Read(kept), "precious") << suffix;
        EXPECT_EQ(Read(dir / "target/sub/also.txt"), "precious") << suffix;
    }
    // A real folder written the same way is removed as usual.
    dir.write("plain/inside/file", "x");
    testing::internal::CaptureStdout();
    EXPECT_EQ(OS::RemoveDir((dir / "plain/.").c_str()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(dir / "plain"));
}

TEST(FileUtils, rmdir_force_refuses_a_link_to_the_root_however_it_is_written)
{
    TempDir dir;
    const std::string link = dir / "root-link";
    fs::create_directory_symlink("/", link);
    testing::internal::CaptureStdout();
    // The last path goes through the link to /tmp and back up, so it is the root as well.
    for (const std::string& path : {link, link + "/", link + "//", link + "/.", dir / "root-link/tmp/.."}) {
        EXPECT_EQ(OS::RMDirForce(path.c_str(), 0), -99999) << path;
        EXPECT_EQ(OS::RMDirUseRsync(path.c_str()), -99999) << path;
    }
    // Only the RMDirForce line is ruled out, since RMDirUseRsync can print a line of its own
    // before it refuses, as it does for C:/.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("RMDirForce:"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(FileUtils, rmdir_force_removes_5000_nested_folders)
{
    // Built relative to open folders: the deepest path is far longer than a path may be. In memory
    // where the system offers it: the test is about depth, and 5,000 removals on a busy disk wait
    // for its journal.
    const bool in_memory = fs::is_directory("/dev/shm");
    TempDir dir(in_memory ? fs::path("/dev/shm") : fs::temp_directory_path());
    const std::string top = dir / "deep";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Only the current folder and the one below it are open at a time, so the depth does not use
    // up file descriptors. The full path would have some 10,000 characters, above Linux's limit of
    // 4096.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << i;
        const int below = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(below, 0) << i;
        // Puts a file at five depths, from 0 to 4000, so the removal meets files as well as
        // folders on its way.
        if (i % 1000 == 0) {
            const int file = openat(fd, "file", O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(file, 0);
            close(file);
        }
        close(fd);
        fd = below;
    }
    close(fd);
    testing::internal::CaptureStdout();
    EXPECT_EQ(OS::RMDirForce(top.c_str(), 0), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
}

TEST(FileUtils, remove_dir_async_and_remove_empty_dir)
{
    TempDir dir;
    dir.write("async/a/b", "x");
    testing::internal::CaptureStdout();
    EXPECT_EQ(OS::RemoveDirAsync((dir / "async").c_str()), 1);
    // Removed on a thread of its own: the test waits for it as long as a busy machine may take.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::exists(dir / "async") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The capture stays open until the wait is over, since the removing thread may print at any
    // time before that.
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(dir / "async"));

    fs::create_directories(dir / "e1/e2/e3");
    testing::internal::CaptureStdout();
    // The 2 is how many levels may be removed, counted from the folder upwards: e3 and e2 go, e1
    // stays, and the result is the number removed. A folder that is not empty ends it with 0.
    EXPECT_EQ(OS::RemoveEmptyDir((dir / "e1/e2/e3/").c_str(), 2), 2);
    EXPECT_TRUE(fs::exists(dir / "e1"));
    EXPECT_FALSE(fs::exists(dir / "e1/e2"));
    dir.write("full/sub/file", "x");
    EXPECT_EQ(OS::RemoveEmptyDir((dir / "full/sub").c_str(), 5), 0);
    EXPECT_EQ(OS::RemoveEmptyDir((dir / "full/sub/file").c_str(), 5), 0);  // a file is not a folder
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(dir / "full/sub/file"));
}

TEST(FileUtils, walk_dir_reports_folders_and_files_and_stops_on_request)
{
    TempDir dir;
    dir.write("top/a.txt", "");
    dir.write("top/b.log", "");
    dir.write("top/s1/c.txt", "");
    dir.write("top/s1/s2/d.txt", "");
    // Points back to a folder above itself, so a walk that followed it would go round until the
    // depth limit stopped it.
    fs::create_directory_symlink(dir.path(), dir / "top/loop");

    Walked all;
    // The path ends in a separator, yet the callback must get it without one: filename() of "top/"
    // is empty, and the entries would lack "top".
    EXPECT_EQ(OS::WalkDir((dir / "top/").c_str(), ".txt", OnFolder, OnFile, 1, &all, 8), 0);
    EXPECT_EQ(all.files, (std::set<std::string>{"0:top/a.txt", "1:s1/c.txt", "2:s2/d.txt"}));
    // A folder is reported with the depth of the folder that contains it, so s1 has 0 while the
    // files inside s1 have 1.
    EXPECT_EQ(std::set<std::string>(all.folders.begin(), all.folders.end()), (std::set<std::string>{"0:s1", "1:s2"}));

    Walked shallow;
    EXPECT_EQ(OS::WalkDir((dir / "top").c_str(), nullptr, nullptr, OnFile, 1, &shallow, 0), 0);
    // A depth limit of 0 stays in the top folder, and a null extension lets every file through.
    // The link is reported as a file and is not entered.
    EXPECT_EQ(shallow.files, (std::set<std::string>{"0:top/a.txt", "0:top/b.log", "0:top/loop"}));

    Walked stopping;
    stopping.stop_at = "d.txt";
    // d.txt lies two levels down, so the callback's 77 has to be passed up through each level to
    // end the walk.
    EXPECT_EQ(OS::WalkDir((dir / "top").c_str(), ".txt", nullptr, OnFile, 1, &stopping, 8), 77);
    EXPECT_EQ(OS::WalkDir("", nullptr, nullptr, OnFile, 1, &stopping, 8), -99999);
}

TEST(FileUtils, copy_dir_copies_the_tree_with_awkward_names)
{
    TempDir dir;
    dir.write("src/one.txt", "1");
    dir.write("src/sub dir/two \"q\".txt", "2");
    dir.write("src/sub dir/deeper/three.bin", "3");
    // The destination comes first and the source second; dst does not exist before the call.
    EXPECT_EQ(OS::CopyDir((dir / "dst").c_str(), (dir / "src").c_str(), nullptr, 1, 0), 0);
    EXPECT_EQ(Read(dir / "dst/one.txt"), "1");
    EXPECT_EQ(Read(dir / "dst/sub dir/two \"q\".txt"), "2");
    EXPECT_EQ(Read(dir / "dst/sub dir/deeper/three.bin"), "3");

    EXPECT_EQ(OS::CopyDir((dir / "txt-only/").c_str(), (dir / "src/").c_str(), ".txt", 1, 0), 0);
    // The extension filter applies in subfolders too, while the folders themselves are entered
    // whatever their name.
    EXPECT_TRUE(fs::exists(dir / "txt-only/sub dir/two \"q\".txt"));
    EXPECT_FALSE(fs::exists(dir / "txt-only/sub dir/deeper/three.bin"));
    EXPECT_EQ(OS::CopyDir("", (dir / "src").c_str(), nullptr, 1, 0), -1);
}

TEST(FileUtils, listings)
{
    TempDir dir;
    const time_t base = 1600000000;
    const char* names[] = {"e.txt", "b.txt", "d.log", "a.txt", "c.txt"};
    // Seconds added to base for the name at the same index: d.log gets base + 3, which is checked
    // below.
    const int order[] = {4, 1, 3, 0, 2};  // e newest, a oldest of the .txt files
    for (int i = 0; i < 5; ++i)
        SetMTime(dir.write(names[i], "x"), base + order[i]);
    fs::create_directory(dir / "sub1");
    fs::create_directory(dir / "sub2");

    std::list<OS::SZString> all;
    EXPECT_EQ(OS::ListFilesByTime(dir.path().c_str(), all, ".txt", 0), 4);
    std::vector<std::string> got;
    for (const auto& name : all)
        got.emplace_back(name.c_str());
    // Oldest first, with d.log left out by the extension. The limit of 0 in the call means no
    // limit.
    EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "e.txt"}));

    std::list<OS::SZString> two;
    // With no extension all five files match, and the limit of 2 caps both the list and the count
    // returned.
    EXPECT_EQ(OS::ListFilesByTime(dir.path().c_str(), two, nullptr, 2), 2);
    ASSERT_EQ(two.size(), 2u);

    std::map<OS::SZString, time_t> times;
    EXPECT_EQ(OS::ListFilesWithTime(dir.path().c_str(), times, ".log", 0), 1);
    EXPECT_EQ(times[OS::SZString("d.log")], base + 3);

    std::list<OS::SZString> subs;
    EXPECT_EQ(OS::ListSubDirs(dir.path().c_str(), subs, 0), 2);
    std::list<OS::SZString> one_sub;
    EXPECT_EQ(OS::ListSubDirs(dir.path().c_str(), one_sub, 1), 1);
}

TEST(FileUtils, path_splitters)
{
    // Either kind of separator ends the folder part, even when both occur in one path.
    EXPECT_STREQ(OS::GetFileName("/a/b\\c.txt"), "c.txt");
    EXPECT_STREQ(OS::GetFileName("plain"), "plain");
    EXPECT_EQ(OS::GetFileName(nullptr), nullptr);

    char out[16];
    EXPECT_STREQ(OS::GetDirPart("/a/b/c.txt", out, 16), "/a/b/");
    // "/a/b/" needs 5 characters and a closing zero, so a size of 5 gives an empty string and not
    // a shortened path.
    EXPECT_STREQ(OS::GetDirPart("/a/b/c.txt", out, 5), "");

    char parent[512];
    // The separator at the end is ignored, so the parent of c is returned, with its length of 4.
    // Paths with nothing above them give 0, the empty path -1.
    EXPECT_EQ(OS::GetParentDir(parent, "/a/b/c/"), 4);
    EXPECT_STREQ(parent, "/a/b");
    EXPECT_EQ(OS::GetParentDir(parent, "name"), 0);
    EXPECT_EQ(OS::GetParentDir(parent, "/top"), 0);
    EXPECT_EQ(OS::GetParentDir(parent, ""), -1);

    OS::SZString name("n"), ext("e");
    EXPECT_EQ(OS::SplitFileExt("archive.tar.gz", name, ext), 0);
    // Only the last dot splits the name, and a dot at the very front, as in .hidden below, starts
    // no extension.
    EXPECT_STREQ(name.c_str(), "archive.tar");
    EXPECT_STREQ(ext.c_str(), "gz");
    EXPECT_EQ(OS::SplitFileExt(".hidden", name, ext), 0);
    EXPECT_STREQ(name.c_str(), ".hidden");
    EXPECT_STREQ(ext.c_str(), "");
    // An empty path succeeds but leaves both outputs as they were, which is why the name from the
    // call before is still there.
    EXPECT_EQ(OS::SplitFileExt("", name, ext), 0);
    EXPECT_STREQ(name.c_str(), ".hidden");
    EXPECT_EQ(OS::SplitFileExt(nullptr, name, ext), -1);

    const char* text = "ab\\c/d";
    EXPECT_EQ(OS::FindPathSep(text), text + 2);
    EXPECT_EQ(OS::FindPathSep("abc"), nullptr);
    char path[] = "a\\b\\c";
    // Turns backslashes into slashes, the reverse of what its name says. It writes into the text
    // it is given, so path is an array and not a literal.
    EXPECT_STREQ(OS::SlashToBackslash(path), "a/b/c");
}
