// Whether this test runs inside a network namespace of its own (made by tools/netns-run), the
// only place where tests may broadcast. Plain POSIX, so that the Qt-free SDK tests use it too.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace test_support {

inline std::string link_target(const std::string& path)
{
    char buffer[256] = {};
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// netns-run says so in the environment; the namespace must also differ from that of an ancestor,
// so that a stray variable on the host never lets a test broadcast there.
inline bool in_private_namespace()
{
    const char* flag = std::getenv("TAVRINE_NETNS");
    if (flag == nullptr || std::string(flag) != "1")
        return false;
    const std::string own = link_target("/proc/self/ns/net");
    if (own.empty())
        return false;
    for (pid_t pid = ::getppid(); pid > 1;) {
        const std::string proc = "/proc/" + std::to_string(pid);
        const std::string theirs = link_target(proc + "/ns/net");
        if (!theirs.empty() && theirs != own)
            return true;
        std::ifstream status(proc + "/status");
        if (!status)
            return false;
        pid_t parent = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0)
                parent = static_cast<pid_t>(std::atol(line.c_str() + 5));
        pid = parent;
    }
    return false;
}

}  // namespace test_support
