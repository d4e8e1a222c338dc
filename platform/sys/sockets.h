// Sockets for the SDK: thin calls over the BSD socket interface, the poll of many descriptors, a
// wake-up descriptor for a poller, and name resolution. Every send passes MSG_NOSIGNAL, so a
// closed peer never raises SIGPIPE. Results follow the system: -1 and the error in last_error().
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sys {

constexpr int no_socket = -1;
constexpr int family_ipv4 = AF_INET;
constexpr int family_ipv6 = AF_INET6;
constexpr int stream_socket = SOCK_STREAM;
constexpr int datagram_socket = SOCK_DGRAM;

// The error number of the calling thread's last failed call.
int last_error();
// Nothing to do now, try again later: the call would have to wait (EAGAIN/EWOULDBLOCK) or a
// signal interrupted it (EINTR).
bool is_would_block(int error);
// A non-blocking connect is under way (EINPROGRESS, EALREADY).
bool is_in_progress(int error);
// The system lacks a resource for the moment (descriptors, buffers, memory), or one connection
// ended before it was taken: the socket itself is sound, a later try may succeed.
bool is_transient_accept_error(int error);

// A new socket with close-on-exec, or -1.
int open_socket(int family, int type);
int close_socket(int socket);
int shutdown_both(int socket);
int set_nonblocking(int socket, bool nonblocking);
int set_send_buffer(int socket, int bytes);
int set_receive_buffer(int socket, int bytes);
int set_receive_timeout(int socket, int ms);
int set_send_timeout(int socket, int ms);
int set_reuse_address(int socket);
int set_broadcast(int socket);
// The pending error of a socket (SO_ERROR, cleared by reading it); -1 when it cannot be read.
int pending_error(int socket);

// Never wait, whatever the socket's mode (a full or empty buffer gives EAGAIN): waits are the
// caller's, with the wait_ functions below. Any thread; the socket itself is the caller's affair.
long send_bytes(int socket, const void* data, std::size_t length);
long send_bytes_to(int socket, const void* data, std::size_t length, const sockaddr* to, socklen_t toLength);
long receive_bytes(int socket, void* buffer, std::size_t size);
long receive_bytes_from(int socket, void* buffer, std::size_t size, sockaddr* from, socklen_t* fromLength);

int bind_socket(int socket, const sockaddr* address, socklen_t length);
int listen_socket(int socket, int backlog);
// The accepted socket (close-on-exec), or -1.
int accept_socket(int socket, sockaddr* peer, socklen_t* peerLength);
int connect_socket(int socket, const sockaddr* address, socklen_t length);
// getsockname: the address the socket is bound to.
int local_address(int socket, sockaddr* address, socklen_t* length);

// Waits up to ms (negative: no limit) for the socket to become readable (or writable); a socket
// with an error or a hung-up peer counts as ready. 1 ready, 0 time-out, -1 failure.
int wait_readable(int socket, int ms);
int wait_writable(int socket, int ms);
// poll(2); an interrupted wait returns 0.
int poll_descriptors(pollfd* entries, std::size_t count, int ms);

// One answer of a name resolution.
struct resolved_address {
    int family;
    int type;
    int protocol;
    sockaddr_storage address;
    socklen_t length;
};
// getaddrinfo with the family (0 any) and socket type; an empty list when nothing resolves.
std::vector<resolved_address> resolve_name(const char* host, const char* service, int family, int type);

// inet_pton: 1 converted, 0 not an address of that family, -1 unknown family.
int text_to_address(int family, const char* text, void* out);
// inet_ntop into out (size bytes); false when it does not fit.
bool address_to_text(int family, const void* address, char* out, std::size_t size);

std::uint16_t to_network16(std::uint16_t value);
std::uint16_t from_network16(std::uint16_t value);

// An eventfd that wakes a poller: signal from any thread, the poller watches descriptor() for
// reading and drains it after each wake-up.
class wake_descriptor {
public:
    wake_descriptor();
    ~wake_descriptor();
    wake_descriptor(const wake_descriptor&) = delete;
    wake_descriptor& operator=(const wake_descriptor&) = delete;

    int descriptor() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void signal();
    void drain();

private:
    int fd_;
};

}  // namespace sys
