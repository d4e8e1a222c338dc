// Waits for a socket of a fuzz target's peer to become readable. libFuzzer's time-out alarm
// interrupts poll every second (EINTR); such a wake-up is not the peer's silence, so only the
// time limit or the socket itself ends the wait.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>

// True once fd can be read (data, end or error to read); false after timeoutMs without that.
inline bool WaitReadable(int fd, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}
