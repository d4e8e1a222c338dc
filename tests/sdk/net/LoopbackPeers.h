// Peers on 127.0.0.1 for the socket tests: servers that echo, swallow, send and close, or accept
// and never read, each on a thread of its own that its destructor stops; a port that refuses; a
// listener whose backlog is full, so that new connection attempts get no answer.
#pragma once

#include "support/loopback_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sdktest {

// Sockets of this process: unlike a count of all its descriptors, not moved by the runtime's own
// threads opening and closing their event descriptors while a test runs.
inline int OpenSockets()
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0)
            ++n;
    }
    return n;
}

inline bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

inline std::uint16_t LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Connects the TCP socket fd to 127.0.0.1:port, blocking; false when that fails. Takes no further
// descriptor: a test that has none left can still connect a socket made before.
inline bool ConnectSocketToLoopback(int fd, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A blocking TCP connection to 127.0.0.1:port, or -1; from the loopback address source (network
// order) when given, so that a test can play peers of several addresses.
inline int ConnectLoopback(std::uint16_t port, std::uint32_t source = 0)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = source;
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    if (!ConnectSocketToLoopback(fd, port)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Both ends of one loopback TCP connection: first is the one that connected.
struct SocketPair {
    int first = -1;
    int second = -1;
};

inline SocketPair ConnectedPair()
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 4);
    SocketPair pair;
    pair.first = ConnectLoopback(port);
    pair.second = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return pair;
}

// Reads until count bytes came or the peer closed; what came.
// Bytes that keep their place: a corrupted or reordered stream shows; salt tells streams apart.
inline std::string Numbered(std::size_t size, unsigned salt = 0)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4096 + salt) & 0xFF);
    return bytes;
}

inline std::string ReadExactly(int fd, std::size_t count)
{
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < count) {
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

inline void WriteAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

class LoopbackServer {
public:
    enum class Mode {
        echo,  // sends back what it reads
        sink,  // reads and counts
        send_then_close,  // sends the greeting to each client and closes
        hold,  // accepts and never reads
    };

    explicit LoopbackServer(Mode mode, std::string greeting = std::string(), int backlog = 64)
        : m_mode(mode), m_greeting(std::move(greeting))
    {
        m_listener = listen_on_loopback(m_port, backlog);
        EXPECT_GE(m_listener, 0);
        EXPECT_EQ(pipe2(m_stop, O_CLOEXEC), 0);
        m_thread = std::thread([this] { Run(); });
    }
    ~LoopbackServer()
    {
        const char one = 1;
        EXPECT_EQ(write(m_stop[1], &one, 1), 1);
        m_thread.join();
        for (int fd : m_clients)
            close(fd);
        close(m_listener);
        close(m_stop[0]);
        close(m_stop[1]);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::size_t Received() const { return m_received.load(); }
    int Accepted() const { return m_accepted.load(); }

private:
    void Run()
    {
        for (;;) {
            std::vector<pollfd> fds{{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            for (int fd : m_clients)
                fds.push_back(pollfd{fd, static_cast<short>(m_mode == Mode::hold ? 0 : POLLIN), 0});
            if (poll(fds.data(), fds.size(), -1) <= 0)
                continue;
            if (fds[0].revents != 0)
                return;
            if (fds[1].revents != 0)
                Accept();
            for (std::size_t i = 2; i < fds.size(); ++i)
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    Serve(fds[i].fd);
            std::vector<int> open;
            for (int fd : m_clients)
                if (fd >= 0)
                    open.push_back(fd);
            m_clients.swap(open);
        }
    }
    void Accept()
    {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ++m_accepted;
        if (m_mode == Mode::send_then_close) {
            WriteAll(fd, m_greeting);
            close(fd);
            return;
        }
        m_clients.push_back(fd);
    }
    void Serve(int fd)
    {
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            for (int& client : m_clients)
                if (client == fd)
                    client = -1;
            close(fd);
            return;
        }
        m_received += static_cast<std::size_t>(n);
        if (m_mode == Mode::echo)
            WriteAll(fd, std::string(buffer, static_cast<std::size_t>(n)));
    }

    Mode m_mode;
    std::string m_greeting;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    int m_stop[2] = {-1, -1};
    std::vector<int> m_clients;
    std::atomic<std::size_t> m_received{0};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
public:
    RefusingPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        m_port = LocalPort(m_fd);
    }
    ~RefusingPort() { close(m_fd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t Port() const { return m_port; }

private:
    int m_fd;
    std::uint16_t m_port;
};

// A listener with a backlog of 0 and one connection waiting in it: the kernel drops the SYNs of
// further attempts, which stay unanswered until the waiting one is accepted.
class FullBacklog {
public:
    FullBacklog()
    {
        m_listener = listen_on_loopback(m_port, 0);
        m_filler = ConnectLoopback(m_port);
        EXPECT_GE(m_filler, 0);
    }
    ~FullBacklog()
    {
        for (int fd : m_accepted)
            close(fd);
        close(m_filler);
        close(m_listener);
    }
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;
    std::uint16_t Port() const { return m_port; }
    // Takes the waiting connection, which makes room for one more.
    void AcceptOne()
    {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            m_accepted.push_back(fd);
    }

private:
    int m_listener;
    std::uint16_t m_port = 0;
    int m_filler;
    std::vector<int> m_accepted;
};

}  // namespace sdktest
