// Installer of the tool's own updates. The tool downloads a signed build, stages it in its
// working folder, creates the lock file exclusively and starts this program from its own folder,
// in that working folder, with the running build number and the public key of the installation
// and, after "--", the arguments the tool was started with ("--build N --key HEX [--in-place]
// -- ARGS"). A window start hands over detached; a console start ("--in-place", a batch run that
// a job waits for) replaces its own process with this program, which in turn replaces itself
// with the tool it restarts, so that the job gets the exit code of the run it asked for. It verifies the staged build
// itself, reading it once into memory and checking the Ed25519 signature over those very bytes (the build number, 4
// bytes little-endian, then the file): what it installs is what it verified, whatever happens to the staging file
// meanwhile, and a build not above the running one is refused. It then writes the build over the executable "tavrine"
// beside this program through a temporary file, removes the staging, signature and lock files, and starts the tool
// again.
//
// The lock file gets this process's id, so that a tool started meanwhile can tell an install at
// work from one that died. A refused or failed install removes the files as well and restarts
// the tool as it was, with the same arguments, after saying why on standard error: retrying the
// same build would fail the same way, and the tool offers it again later.
#include "platform/updater/signature_file.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const staging_file_name = "tmp-newer-version.bin";
const char* const signature_file_name = "tmp-newer-version.sig";
const char* const lock_file_name = "client_updating.lock";
const char* const tool_file_name = "tavrine";

constexpr off_t max_build_size = off_t(1) << 30;

void report(const std::string& text)
{
    std::fprintf(stderr, "updater: %s\n", text.c_str());
}

// Records this installer in the lock the tool made; makes it (exclusively) when started without
// one. Never through a symbolic link, and never waiting on a FIFO that stands there: its open
// fails at once without a reader, and what is no plain file is not written.
bool write_lock(const fs::path& lock)
{
    int fd = ::open(lock.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat status { };
    const std::string text = std::to_string(::getpid()) + "\n";
    const bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::ftruncate(fd, 0) == 0 &&
        ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}

// The whole content of a plain file of at most max_size bytes, opened without following a
// symbolic link and without blocking on a FIFO.
bool read_private(const fs::path& path, off_t max_size, std::vector<unsigned char>& out, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat status { };
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= max_size;
    if (!ok)
        error = path.string() + " is no plain file of a possible size";
    if (ok) {
        out.resize(std::size_t(status.st_size));
        std::size_t got = 0;
        while (ok && got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            got += n > 0 ? std::size_t(n) : 0;
        }
        if (!ok)
            error = "cannot read " + path.string();
    }
    ::close(fd);
    return ok;
}

bool parse_number(const std::string& text, unsigned long& value)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoul(text);
    return value <= 0xffffffffUL;
}

bool parse_hex(const std::string& text, std::vector<unsigned char>& out)
{
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return true;
}

// Writes the verified bytes next to the target, then renames them over it: the tool's executable
// is either the old one or the whole new one, never a mixture, and a running copy keeps its file.
bool install(const std::vector<unsigned char>& build, const fs::path& target, std::string& error)
{
    mode_t mode = 0755;
    struct stat current { };
    if (::stat(target.c_str(), &current) == 0)
        mode = (current.st_mode & 07777) | S_IXUSR;
    std::string temporary = (target.parent_path() / ".tavrine.update.XXXXXX").string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot create a temporary file beside the tool: ") + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < build.size()) {
        const ssize_t n = ::write(fd, build.data() + written, build.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        written += n > 0 ? std::size_t(n) : 0;
    }
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        error = std::string("cannot write the build: ") + std::strerror(saved);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = "cannot replace " + target.string() + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Reads, checks and installs; error says why nothing was installed.
bool verify_and_install(const fs::path& folder, const fs::path& tool, unsigned long running_build,
                        const std::vector<unsigned char>& key, std::string& error)
{
    std::vector<unsigned char> build;
    std::vector<unsigned char> signature_file;
    if (!read_private(folder / staging_file_name, max_build_size, build, error) ||
        !read_private(folder / signature_file_name, off_t(update_signature::max_file_size), signature_file, error))
        return false;
    if (build.empty()) {
        error = "the staged build is empty";
        return false;
    }
    const std::optional<update_signature::record> signed_build =
        update_signature::parse_file(signature_file.data(), signature_file.size());
    if (!signed_build) {
        error = "the staged build carries no readable signature";
        return false;
    }
    if (signed_build->build <= running_build) {
        error = "the staged build " + std::to_string(signed_build->build) + " is not newer than the running build " +
            std::to_string(running_build);
        return false;
    }
    if (!update_signature::verify(*signed_build, build.data(), build.size(), key.data())) {
        error = "the staged build's signature does not verify";
        return false;
    }
    return install(build, tool, error);
}

// The tool with its arguments: detached, in a session of its own so that it outlives this
// program and its terminal; in place, as this very process (returns only when that fails).
bool start_tool(const fs::path& tool, const std::vector<std::string>& arguments, bool in_place)
{
    std::string path = tool.string();
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv{path.data()};
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    if (in_place) {
        std::fflush(nullptr);
        ::execv(path.c_str(), argv.data());
        report("cannot start " + path + ": " + std::strerror(errno));
        return false;
    }
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int result = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        report("cannot start " + path + ": " + std::strerror(result));
    return result == 0;
}

}  // namespace

int main(int argc, char** argv)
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

    // The installer's own options come first; whatever follows "--" is the tool's, as it is.
    unsigned long running_build = 0;
    std::vector<unsigned char> key;
    bool in_place = false;
    bool arguments_ok = true;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string name = argv[i];
        if (name == "--in-place")
            in_place = true;
        else if ((name == "--build" || name == "--key") && i + 1 < argc) {
            const std::string value = argv[++i];
            arguments_ok = arguments_ok &&
                (name == "--build" ? parse_number(value, running_build)
                                   : parse_hex(value, key) && key.size() == update_signature::key_size);
        } else
            arguments_ok = false;
    }
    const std::vector<std::string> tool_arguments(argv + std::min(i + 1, argc), argv + argc);
    arguments_ok = arguments_ok && running_build > 0 && key.size() == update_signature::key_size;

    if (!write_lock(lock))
        report("cannot record this installer in " + lock.string());

    std::string error;
    bool installed = false;
    if (!arguments_ok)
        error = "usage: updater --build <running build> --key <64 hexadecimal characters> [--in-place] "
                "[-- <the tool's arguments>]";
    else {
        // Whatever goes wrong, the files are cleared and the tool starts again below.
        try {
            installed = verify_and_install(folder, tool, running_build, key, error);
        } catch (const std::exception& e) {
            error = std::string("the install failed: ") + e.what();
        }
    }
    if (installed)
        report("installed the new build as " + tool.string());
    else
        report("nothing installed: " + error);

    // The build first, the lock last: a lock without a build means nothing to a starting tool.
    // Names are removed, never what a link there points to.
    ::unlink(staging.c_str());
    ::unlink(signature.c_str());
    ::unlink(lock.c_str());

    const bool started = start_tool(tool, tool_arguments, in_place);
    if (!installed)
        return 1;
    return started ? 0 : 2;
}
