// A loopback listener whose accept queue is full (backlog 0 and one connection waiting in it):
// the kernel drops the SYNs of further attempts and sends them again about a second later. For
// tests of waits for a connection where the first SYN goes unanswered. Plain POSIX; the test
// links platform_sys for the connection table.
#pragma once

#include "platform/sys/tcp_table.h"
#include "support/loopback_listener.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

// A connected socket to 127.0.0.1:port, or -1.
inline int connect_loopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class full_backlog {
public:
    full_backlog() : listener_(listen_on_loopback(port_, 0)), filler_(connect_loopback(port_)) { }
    ~full_backlog()
    {
        if (filler_ >= 0)
            ::close(filler_);
        if (listener_ >= 0)
            ::close(listener_);
    }
    full_backlog(const full_backlog&) = delete;
    full_backlog& operator=(const full_backlog&) = delete;

    bool ok() const { return listener_ >= 0 && filler_ >= 0; }
    std::uint16_t port() const { return port_; }
    int listener() const { return listener_; }

    // Whether a connection to the port waits with its SYN unanswered.
    bool syn_waiting() const
    {
        const auto table = sys::read_tcp_table();
        if (!table)
            return false;
        for (const sys::tcp_entry& e : *table)
            if (e.state == sys::tcp_state::syn_sent && e.remote_port == port_)
                return true;
        return false;
    }

    // Waits until a SYN waits (false when none came within timeout_ms).
    template <typename Stop>
    bool wait_for_dropped_syn(int timeout_ms, const Stop& stop) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!syn_waiting()) {
            if (stop() || std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Takes the waiting connection, which makes room for the retried SYN; its descriptor.
    int make_room() { return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    std::uint16_t port_ = 0;
    int listener_;
    int filler_;
};

}  // namespace test_support
