/*
 * Starts programs with posix_spawnp and collects their exit status. run_process joins the child's
 * output to a pipe, reads it until end of file or time-out, then reaps the child and translates
 * its status. start_detached leaves the reaping to a background thread, so the caller returns at
 * once and no zombie remains. Both take an argv, which split_command can make from a text, and
 * refuse an empty list or program name.
 */
#include "platform/sys/process.h"

#include "platform/sys/clock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sys {

namespace {

// The pointers borrow the strings of argv, which must outlive the result and stay unchanged. The
// final null ends the list, as exec requires.
std::vector<char*> c_argv(const std::vector<std::string>& argv)
{
    std::vector<char*> out;
    for (const auto& arg : argv)
        out.push_back(const_cast<char*>(arg.c_str()));
    out.push_back(nullptr);
    return out;
}

// A program ended by SIGKILL, signal 9, gives 137, as a shell would report it.
int exit_code_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// A signal may interrupt waitpid before the child has ended, so the call is repeated.
void reap(pid_t pid, int& status)
{
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Quotes may open inside a word, and a quoted empty text still makes an argument: a "b c"d ""
// gives a, b cd and an empty string. An unclosed quote runs to the end of the text.
std::vector<std::string> split_command(const std::string& command)
{
    std::vector<std::string> argv;
    std::string current;
    bool in_word = false, quoted = false;
    for (const char c : command) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (in_word)
                argv.push_back(current);
            current.clear();
            in_word = false;
        } else {
            current += c;
            in_word = true;
        }
    }
    if (in_word)
        argv.push_back(current);
    return argv;
}

run_result run_process(const std::vector<std::string>& argv, std::string& output, std::uint32_t timeout_ms)
{
    run_result result;
    if (argv.empty() || argv[0].empty())
        return result;

    int fds[2];
    const std::uint64_t first_try = tick_ms();
    while (pipe2(fds, O_CLOEXEC) != 0) {
        // Out of descriptors may pass when other threads close theirs.
        if (tick_ms() - first_try >= 4000) {
            result.status = run_result::no_pipe;
            return result;
        }
        sleep_ms(10);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's own descriptors close on exec; the copies made by dup2 do not, so the program
    // keeps just its standard output and error.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that a time-out ends whatever the program started as well.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    auto args = c_argv(argv);
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's write end must go, or the read below would never see end of file.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return result;
    }

    // Zero stands for no deadline, and poll then waits without limit.
    const std::uint64_t deadline = timeout_ms ? tick_ms() + timeout_ms : 0;
    bool killed = false;
    char block[512];
    for (;;) {
        // After the kill, a writer that left the process group gets one more second.
        int wait = killed ? 1000 : -1;
        if (deadline && !killed) {
            const std::uint64_t now = tick_ms();
            // The comparison comes first because the unsigned difference would wrap once the
            // deadline has passed.
            wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = poll(&pfd, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            if (killed)
                break;
            // The negative id addresses the whole group, whose id equals pid because of the
            // setpgroup value 0. The loop then goes on, to collect output still in the pipe.
            kill(-pid, SIGKILL);
            killed = true;
            continue;
        }
        const ssize_t n = read(fds[0], block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(block, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    reap(pid, status);
    result.status = killed ? run_result::timed_out : run_result::finished;
    result.exit_code = exit_code_of(status);
    return result;
}

bool start_detached(const std::vector<std::string>& argv, const std::string& folder)
{
    if (argv.empty() || argv[0].empty())
        return false;
    // A relative program path names a file from the caller's folder: resolved once here, before
    // the child changes folder, or the child would look for it again from the new folder.
    std::string program = argv[0];
    if (!folder.empty() && program.find('/') != std::string::npos && program.front() != '/') {
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here))
            return false;
        // From /home, "bin/tool" becomes "/home/bin/tool". A bare name has no slash and is left to
        // the PATH search.
        program = std::string(here) + "/" + program;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    auto args = c_argv(argv);
    // Only the file to run uses the resolved path; the program still sees argv[0] as given.
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    // The thread captures pid by value, since this function returns before the child ends.
    std::thread([pid] {
        int status = 0;
        reap(pid, status);
    }).detach();
    return true;
}

bool kill_process(int pid)
{
    return pid > 0 && kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace sys
