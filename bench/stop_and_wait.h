// The ceiling of a stop-and-wait upload over loopback, the baseline of the upload benchmarks: a
// plain socket pair that sends each chunk as a 20-byte header and 32,768 bytes and waits for a
// 20+32-byte answer before the next, with no framing, JSON or bookkeeping on either side.
// A pair's functions block their thread; pairs share nothing.
#pragma once

#include "support/loopback_listener.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace stop_and_wait {

constexpr std::size_t header_size = 20;
constexpr std::size_t chunk_size = 32768;
constexpr std::size_t answer_size = header_size + 32;

inline bool send_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool receive_all(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline std::size_t chunks_of(const QByteArray& bytes)
{
    return (static_cast<std::size_t>(bytes.size()) + chunk_size - 1) / chunk_size;
}

// One sender and one receiver thread on a listener of their own; each upload is a connection of
// its own, as a device's is.
class pair {
public:
    pair() : listener_(listen_on_loopback(port_, 4)) { }
    ~pair()
    {
        if (listener_ >= 0)
            ::close(listener_);
    }
    pair(const pair&) = delete;
    pair& operator=(const pair&) = delete;

    bool usable() const { return listener_ >= 0; }

    // Sends `bytes` chunk by chunk, each after the answer to the one before; false when an
    // exchange failed.
    bool upload(const QByteArray& bytes)
    {
        const std::size_t chunks = chunks_of(bytes);
        std::thread receiver([this, chunks] {
            const int peer = ::accept(listener_, nullptr, nullptr);
            std::vector<char> message(header_size + chunk_size);
            const char answer[answer_size] = {};
            for (std::size_t i = 0; i < chunks; ++i)
                if (!receive_all(peer, message.data(), message.size()) || !send_all(peer, answer, sizeof answer))
                    break;
            ::close(peer);
        });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
        bool ok = ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (!ok)
            ::shutdown(listener_, SHUT_RDWR);  // ends the receiver's accept
        std::vector<char> message(header_size + chunk_size);
        char answer[answer_size];
        for (std::size_t i = 0; ok && i < chunks; ++i) {
            const std::size_t offset = i * chunk_size;
            const std::size_t n = std::min(chunk_size, static_cast<std::size_t>(bytes.size()) - offset);
            std::memcpy(message.data() + header_size, bytes.constData() + offset, n);
            ok = send_all(sender, message.data(), message.size()) && receive_all(sender, answer, sizeof answer);
        }
        ::close(sender);
        receiver.join();
        return ok;
    }

private:
    std::uint16_t port_ = 0;
    int listener_;
};

}  // namespace stop_and_wait
