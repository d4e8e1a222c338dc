// Test helper: runs the tool as if it were installed under /opt, without touching the real
// /opt. In a mount namespace of its own a fresh tmpfs covers /opt, the given files are copied
// into /opt/tavrine/ (names and modes kept), and the first of them is started there with the
// arguments after "--", in the current folder. Programs it starts stay in that namespace.
// Exit 77 (skipped) when no mount namespace can be made here.
//   installed_run FILE... -- ARGUMENTS...
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int skipped = 77;
const char* const folder = "/opt/tavrine";

bool write_text(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}

// Root makes a mount namespace directly; anyone else inside a user namespace of their own,
// mapped to their own ids.
bool own_mount_namespace()
{
    if (::unshare(CLONE_NEWNS) == 0)
        return true;
    const std::string uid = std::to_string(::getuid());
    const std::string gid = std::to_string(::getgid());
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_text("/proc/self/setgroups", "deny") &&
        write_text("/proc/self/uid_map", uid + " " + uid + " 1") &&
        write_text("/proc/self/gid_map", gid + " " + gid + " 1");
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<fs::path> files;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        files.emplace_back(argv[i]);
    if (files.empty() || i == argc) {
        std::fprintf(stderr, "usage: installed_run FILE... -- ARGUMENTS...\n");
        return 2;
    }
    if (!own_mount_namespace() || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/opt", "tmpfs", 0, "mode=0755") != 0) {
        std::fprintf(stderr, "installed_run: no mount namespace here: %s\n", std::strerror(errno));
        return skipped;
    }
    std::error_code error;
    fs::create_directory(folder, error);
    for (const fs::path& file : files)
        if (!error)
            fs::copy_file(file, fs::path(folder) / file.filename(), error);
    if (error) {
        std::fprintf(stderr, "installed_run: cannot copy into %s: %s\n", folder, error.message().c_str());
        return 2;
    }
    std::string program = (fs::path(folder) / files.front().filename()).string();
    std::vector<char*> arguments{program.data()};
    for (++i; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv(program.c_str(), arguments.data());
    std::fprintf(stderr, "installed_run: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 2;
}
