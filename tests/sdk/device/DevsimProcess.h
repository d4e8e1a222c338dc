// tools/devsim for the Qt-free SDK tests: writes a configuration, starts the simulator as a child
// process, waits for its "ready" line and ends it again. The test thread only.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace sdktest {

// Owns one child process and its configuration file. A Start that fails may leave either behind;
// Stop, also run by the destructor, then clears them.
class DevsimProcess {
public:
    DevsimProcess() = default;
    ~DevsimProcess() { Stop(); }
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    // Starts devsim with the configuration text; true once it has printed "ready".
    bool Start(const std::string& configuration)
    {
        char path[] = "/tmp/ulvar_devsim_XXXXXX";
        const int file = mkstemp(path);
        if (file < 0)
            return false;
        m_config = path;
        const bool written = write(file, configuration.data(), configuration.size())
            == static_cast<ssize_t>(configuration.size());
        close(file);
        int out[2];
        if (!written || pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only standard output goes to the pipe searched for "ready "; standard error stays the
        // test's own.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string program = ULVAR_DEVSIM_PATH;
        std::string option = "--config";
        char* argv[] = {program.data(), option.data(), m_config.data(), nullptr};
        const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            // posix_spawn may leave the pid unspecified on failure; zero tells Stop that there is
            // no child.
            m_pid = 0;
            return false;
        }
        const bool ready = WaitForReady(out[0]);
        close(out[0]);
        return ready;
    }

    void Stop()
    {
        // kill with pid 0 would signal the test's own process group, so only a real child may get
        // here. Waiting for it reaps it before its configuration file is removed.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
        if (!m_config.empty()) {
            unlink(m_config.c_str());
            m_config.clear();
        }
    }

private:
    bool WaitForReady(int fd)
    {
        std::string text;
        // steady_clock keeps changes of the wall clock out of the 20 s limit; with polls of 200 ms
        // it can be overrun by about one poll.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 200) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            // At end of stream "ready " can no longer come, so this fails at once rather than at
            // the limit.
            if (n <= 0)
                return false;
            text.append(buffer, static_cast<std::size_t>(n));
            // Searches all text so far, so "rea" in one read and "dy " in the next still match.
            if (text.find("ready ") != std::string::npos)
                return true;
        }
        return false;
    }

    pid_t m_pid = 0;
    std::string m_config;
};

}  // namespace sdktest
