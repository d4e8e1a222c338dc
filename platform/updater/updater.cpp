// Installer of the tool's own updates. The tool verifies a downloaded build's signature, stages
// it in its working folder, creates the lock file and starts this program there, detached and
// without arguments. It replaces the executable "tavrine" beside this program with the staged
// build, removes the staging, signature and lock files, and starts the tool again.
//
// The lock file gets this process's id, so that a tool started meanwhile can tell an install at
// work from one that died. A failed install removes the files as well and restarts the tool as
// it was: retrying the same build would fail the same way, and the tool offers it again later.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const staging_file_name = "tmp-newer-version.bin";
const char* const signature_file_name = "tmp-newer-version.sig";
const char* const lock_file_name = "client_updating.lock";
const char* const tool_file_name = "tavrine";

void report(const std::string& text)
{
    std::fprintf(stderr, "updater: %s\n", text.c_str());
}

bool write_lock(const fs::path& lock)
{
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string text = std::to_string(::getpid()) + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}

// Copies the build next to the target, then renames it over the target: the tool's executable is
// either the old one or the whole new one, never a mixture, and a running copy keeps its file.
bool install(const fs::path& staging, const fs::path& target, std::string& error)
{
    std::error_code ec;
    if (!fs::is_regular_file(staging, ec) || fs::file_size(staging, ec) == 0) {
        error = "no staged build in " + staging.string();
        return false;
    }
    const fs::path temporary = target.parent_path() / (".tavrine.update." + std::to_string(::getpid()));
    if (!fs::copy_file(staging, temporary, fs::copy_options::overwrite_existing, ec)) {
        error = "cannot copy the build: " + ec.message();
        return false;
    }
    fs::perms mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                     | fs::perms::others_exec;
    const fs::file_status current = fs::status(target, ec);
    if (!ec && fs::exists(current))
        mode = current.permissions() | fs::perms::owner_exec;
    fs::permissions(temporary, mode, ec);
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (ec || !synced) {
        error = "cannot prepare the build: " + (ec ? ec.message() : std::string(std::strerror(errno)));
        fs::remove(temporary, ec);
        return false;
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        error = "cannot replace " + target.string() + ": " + ec.message();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

// In a session of its own, so that the tool outlives this program and its terminal.
bool start_tool(const fs::path& tool)
{
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string path = tool.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int result = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        report("cannot start " + path + ": " + std::strerror(result));
    return result == 0;
}

}  // namespace

int main()
{
    std::error_code ec;
    const fs::path folder = fs::current_path(ec);
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (folder.empty() || self.empty()) {
        report("cannot tell the working folder or this program's own folder");
        return 1;
    }
    const fs::path staging = folder / staging_file_name;
    const fs::path signature = folder / signature_file_name;
    const fs::path lock = folder / lock_file_name;
    const fs::path tool = self.parent_path() / tool_file_name;

    if (!write_lock(lock))
        report("cannot record this installer in " + lock.string());

    std::string error;
    const bool installed = install(staging, tool, error);
    if (installed)
        report("installed the new build as " + tool.string());
    else
        report("install failed: " + error);

    // The build first, the lock last: a lock without a build means nothing to a starting tool.
    fs::remove(staging, ec);
    fs::remove(signature, ec);
    fs::remove(lock, ec);

    const bool started = start_tool(tool);
    if (!installed)
        return 1;
    return started ? 0 : 2;
}
