// A device played from a fuzz input over a real loopback connection: it listens on 127.0.0.1
// and, on one connection at a time, answers each whole NETIP request with the next scripted
// answer. Behind a request that ends an upload it sends every answer left (the progress a
// device reports on its own). When the answers run out it closes the connection, so that a
// client never waits on it. Its own framing: it shares no code with the readers it tests.
#pragma once

#include "wait_readable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace fuzz_support {

constexpr std::size_t header_size = 20;

// Answers cut from the input: each starts with a two-byte little-endian length; the rest of the
// input after the last whole one is dropped.
inline std::vector<std::string> cut_answers(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::size_t length = data[at] | (std::size_t{data[at + 1]} << 8);
        at += 2;
        if (length > size - at)
            break;
        out.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    return out;
}

class scripted_peer {
public:
    scripted_peer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
    }

    // Ends with the connection it serves; a connection left waiting for the listener goes with it.
    ~scripted_peer()
    {
        join();
        ::close(listener_);
    }
    scripted_peer(const scripted_peer&) = delete;
    scripted_peer& operator=(const scripted_peer&) = delete;

    std::uint16_t port() const { return port_; }

    // Serves the next connection on a thread of its own; join() waits for its end.
    void serve(std::vector<std::string> answers)
    {
        worker_ = std::thread([this, answers = std::move(answers)] { run(answers); });
    }
    void join()
    {
        if (worker_.joinable())
            worker_.join();
    }

private:
    // Reads exactly n bytes within a second; false when the client goes or stays silent.
    static bool read_exactly(int fd, char* buffer, std::size_t n)
    {
        while (n > 0) {
            if (!WaitReadable(fd, 1000))
                return false;
            const ssize_t got = ::recv(fd, buffer, n, 0);
            if (got <= 0)
                return false;
            buffer += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    static bool write_all(int fd, const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    void run(const std::vector<std::string>& answers)
    {
        if (!WaitReadable(listener_, 5000))
            return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::size_t next = 0;
        std::vector<char> payload;
        while (next < answers.size()) {
            unsigned char header[header_size];
            if (!read_exactly(fd, reinterpret_cast<char*>(header), header_size))
                break;
            const std::uint32_t length = header[16] | (std::uint32_t{header[17]} << 8) |
                (std::uint32_t{header[18]} << 16) | (std::uint32_t{header[19]} << 24);
            if (length > 0x8000)
                break;
            payload.resize(length);
            if (length > 0 && !read_exactly(fd, payload.data(), length))
                break;
            const bool upload_end = header[13] != 0;
            if (!write_all(fd, answers[next++]))
                break;
            while (upload_end && next < answers.size())
                if (!write_all(fd, answers[next++]))
                    break;
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread worker_;
};

}  // namespace fuzz_support
