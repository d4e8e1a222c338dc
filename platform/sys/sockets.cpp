/*
 * Thin wrappers over the Linux socket calls, plus name resolution and an eventfd used to wake a
 * polling thread. Most return the system's result unchanged, so after a failure the caller reads
 * last_error at once and sorts the code with the is_ functions. Sends and receives never block,
 * whatever the socket's mode; a caller that wants to wait uses wait_readable or wait_writable
 * first. Sockets opened or accepted here are closed on exec.
 */
#include "platform/sys/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sys {

int last_error()
{
    return errno;
}

// EINTR is included because the remedy is the same: no data moved, try again later.
bool is_would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// A non-blocking connect reports these while the connection is still being made; once the socket
// is writable, pending_error tells the outcome.
bool is_in_progress(int error)
{
    return error == EINPROGRESS || error == EALREADY;
}

// These concern a shortage of resources or the one connection being accepted, not the listening
// socket, which can go on accepting.
bool is_transient_accept_error(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM || error == ECONNABORTED ||
        error == EPROTO || error == EPERM;
}

int open_socket(int family, int type)
{
    return ::socket(family, type | SOCK_CLOEXEC, 0);
}

int close_socket(int socket)
{
    return ::close(socket);
}

int shutdown_both(int socket)
{
    return ::shutdown(socket, SHUT_RDWR);
}

int set_nonblocking(int socket, bool nonblocking)
{
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        return -1;
    // The other status flags are kept, and the second system call is skipped when the mode is
    // already right.
    const int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags ? 0 : ::fcntl(socket, F_SETFL, wanted);
}

namespace {

int set_int_option(int socket, int level, int name, int value)
{
    return ::setsockopt(socket, level, name, &value, sizeof value);
}

// 1500 ms becomes 1 s and 500000 µs. Zero or negative ms leaves the time at zero, which the kernel
// takes as no time-out.
int set_time_option(int socket, int name, int ms)
{
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    return ::setsockopt(socket, SOL_SOCKET, name, &tv, sizeof tv);
}

// Returns 1 when ready, 0 on time-out, -1 on failure. An error or hang-up on the socket also
// counts as ready, so the next socket call has to tell what happened.
int wait_for(int socket, short events, int ms)
{
    pollfd entry{socket, events, 0};
    for (;;) {
        const int n = ::poll(&entry, 1, ms < 0 ? -1 : ms);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : (n > 0 ? 1 : 0);
    }
}

}  // namespace

int set_send_buffer(int socket, int bytes)
{
    return set_int_option(socket, SOL_SOCKET, SO_SNDBUF, bytes);
}

int set_receive_buffer(int socket, int bytes)
{
    return set_int_option(socket, SOL_SOCKET, SO_RCVBUF, bytes);
}

int set_receive_timeout(int socket, int ms)
{
    return set_time_option(socket, SO_RCVTIMEO, ms);
}

int set_send_timeout(int socket, int ms)
{
    return set_time_option(socket, SO_SNDTIMEO, ms);
}

int set_reuse_address(int socket)
{
    return set_int_option(socket, SOL_SOCKET, SO_REUSEADDR, 1);
}

int set_broadcast(int socket)
{
    return set_int_option(socket, SOL_SOCKET, SO_BROADCAST, 1);
}

// Reading SO_ERROR also clears it, so a second call gives 0 unless a new error came up. -1 means
// the query itself failed.
int pending_error(int socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    return error;
}

// MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE could
// end the process. The count returned may be less than length.
long send_bytes(int socket, const void* data, std::size_t length)
{
    return ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long send_bytes_to(int socket, const void* data, std::size_t length, const sockaddr* to, socklen_t toLength)
{
    return ::sendto(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT, to, toLength);
}

long receive_bytes(int socket, void* buffer, std::size_t size)
{
    return ::recv(socket, buffer, size, MSG_DONTWAIT);
}

long receive_bytes_from(int socket, void* buffer, std::size_t size, sockaddr* from, socklen_t* fromLength)
{
    return ::recvfrom(socket, buffer, size, MSG_DONTWAIT, from, fromLength);
}

int bind_socket(int socket, const sockaddr* address, socklen_t length)
{
    return ::bind(socket, address, length);
}

int listen_socket(int socket, int backlog)
{
    return ::listen(socket, backlog);
}

// On Linux the accepted socket does not inherit non-blocking mode from the listener;
// set_nonblocking must be called on it if wanted.
int accept_socket(int socket, sockaddr* peer, socklen_t* peerLength)
{
    return ::accept4(socket, peer, peerLength, SOCK_CLOEXEC);
}

int connect_socket(int socket, const sockaddr* address, socklen_t length)
{
    return ::connect(socket, address, length);
}

int local_address(int socket, sockaddr* address, socklen_t* length)
{
    return ::getsockname(socket, address, length);
}

int wait_readable(int socket, int ms)
{
    return wait_for(socket, POLLIN, ms);
}

int wait_writable(int socket, int ms)
{
    return wait_for(socket, POLLOUT, ms);
}

// An interrupted wait returns 0 like a time-out. The entries' revents are then not to be relied
// on.
int poll_descriptors(pollfd* entries, std::size_t count, int ms)
{
    const int n = ::poll(entries, static_cast<nfds_t>(count), ms);
    return n < 0 && errno == EINTR ? 0 : n;
}

// Failure and no answer look the same, an empty vector. With type 0 one address can appear several
// times, once per socket type.
std::vector<resolved_address> resolve_name(const char* host, const char* service, int family, int type)
{
    std::vector<resolved_address> answers;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = type;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host, service, &hints, &list) != 0 || list == nullptr)
        return answers;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_addr == nullptr || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        resolved_address r{};
        r.family = a->ai_family;
        r.type = a->ai_socktype;
        r.protocol = a->ai_protocol;
        // The address is copied into the result because freeaddrinfo releases the list; the length
        // test above keeps the copy within sockaddr_storage.
        std::memcpy(&r.address, a->ai_addr, a->ai_addrlen);
        r.length = a->ai_addrlen;
        answers.push_back(r);
    }
    ::freeaddrinfo(list);
    return answers;
}

// Gives 1 on success, 0 when text is no address of that family, and -1 for an unsupported family,
// so a test for non-zero is not enough.
int text_to_address(int family, const char* text, void* out)
{
    return ::inet_pton(family, text, out);
}

bool address_to_text(int family, const void* address, char* out, std::size_t size)
{
    return ::inet_ntop(family, address, out, static_cast<socklen_t>(size)) != nullptr;
}

std::uint16_t to_network16(std::uint16_t value)
{
    return htons(value);
}

std::uint16_t from_network16(std::uint16_t value)
{
    return ntohs(value);
}

wake_descriptor::wake_descriptor() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) { }

wake_descriptor::~wake_descriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void wake_descriptor::signal()
{
    // An eventfd accepts only eight-byte values and adds them to its counter.
    const std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the descriptor readable: nothing is lost.
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void wake_descriptor::drain()
{
    std::uint64_t value = 0;
    // One read returns the whole counter and resets it: three signals need one drain. With nothing
    // signalled it fails at once, since the descriptor is non-blocking.
    [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
}

}  // namespace sys
