/*
 * Frames NETIP messages and moves them over non-blocking sockets. Each timed call turns its
 * wait_ms into one fixed end time, and poll waits for what is left of it, so partial transfers and
 * interruptions do not extend the wait. The functions share no state, but two threads sending on
 * one socket could mix their frames. The JSON helpers pick the result and session out of the
 * answers.
 */
#include "platform/netip/netip_link.h"

#include <cjson/cJSON.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace netip_link {

namespace {

using clock = std::chrono::steady_clock;

// Lowest byte first, whatever the host's own order: 0x12345678 is written as 78 56 34 12.
void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The reverse of put32. Each byte is widened before its shift, so the top one cannot run into the
// sign bit of an int.
std::uint32_t get32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Stops at 0 because poll takes a negative timeout as no limit.
int remaining_ms(clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Also true when poll reports an error or hang-up; the socket call that follows finds out which.
// An interrupted wait resumes with the time left.
bool wait_for(int fd, short events, clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

bool read_exact(int fd, char* out, std::size_t n, clock::time_point deadline)
{
    std::size_t done = 0;
    while (done < n) {
        if (!wait_for(fd, POLLIN, deadline))
            return false;
        const ssize_t r = ::recv(fd, out + done, n - done, 0);
        // 0 means the peer closed, so the remaining bytes will not come.
        if (r == 0)
            return false;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

// Writes the 20-byte header, then the payload. The length comes from the payload and h.length is
// ignored. Two-byte ids go low byte first: 1000 becomes E8 03.
std::string encode(const header& h, const std::string& payload)
{
    std::string out;
    out.reserve(header_size + payload.size());
    out.push_back(static_cast<char>(0xFF));
    out.push_back(static_cast<char>(h.version));
    out.push_back(0);
    out.push_back(0);
    put32(out, h.session);
    put32(out, h.sequence);
    out.push_back(static_cast<char>(h.channel));
    out.push_back(static_cast<char>(h.end_flag));
    out.push_back(static_cast<char>(h.id & 0xFF));
    out.push_back(static_cast<char>(h.id >> 8));
    put32(out, static_cast<std::uint32_t>(payload.size()));
    out += payload;
    return out;
}

// bytes must hold header_size bytes. The leading 0xFF is not checked here but in read_message.
header decode(const unsigned char* bytes)
{
    header h;
    h.version = bytes[1];
    h.session = get32(bytes + 4);
    h.sequence = get32(bytes + 8);
    h.channel = bytes[12];
    h.end_flag = bytes[13];
    h.id = static_cast<std::uint16_t>(bytes[14] | (bytes[15] << 8));
    h.length = get32(bytes + 16);
    return h;
}

std::string password_hash(const std::string& password)
{
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int size = 0;
    EVP_Digest(password.data(), password.size(), digest, &size, EVP_md5(), nullptr);
    std::string out;
    for (int i = 0; i < 8; ++i) {
        // Two digest bytes make one character: 200 and 100 add up to 300, 300 % 62 is 52, and 'a'
        // + 16 gives 'q'.
        const int v = (digest[2 * i] + digest[2 * i + 1]) % 62;
        out.push_back(static_cast<char>(v < 10 ? '0' + v : v < 36 ? 'A' + (v - 10) : 'a' + (v - 36)));
    }
    return out;
}

int connect_with_timeout(const std::string& host, int port, int wait_ms)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return -1;
    // One deadline covers all the addresses tried, so a slow first one leaves less time for the
    // next.
    const auto deadline = clock::now() + std::chrono::milliseconds(wait_ms);
    int result = -1;
    for (addrinfo* a = found; a && result < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // The connection completes later. Writable means decided, not connected, so SO_ERROR gives
        // the outcome; after a timeout r stays -1 and the socket is closed.
        if (r < 0 && errno == EINPROGRESS && wait_for(fd, POLLOUT, deadline)) {
            int error = 0;
            socklen_t len = sizeof error;
            r = (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) ? 0 : -1;
        }
        if (r == 0)
            result = fd;
        else
            ::close(fd);
    }
    ::freeaddrinfo(found);
    // The socket stays non-blocking, so a full send buffer returns to send_all's loop instead of
    // blocking past the deadline.
    return result;
}

bool send_all(int fd, const std::string& data, int wait_ms)
{
    const auto deadline = clock::now() + std::chrono::milliseconds(wait_ms);
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error; a SIGPIPE would by
        // default end the process.
        const ssize_t r = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (!wait_for(fd, POLLOUT, deadline))
            return false;
    }
    return true;
}

// After false, part of a message may already be consumed, so reading cannot resume on that
// connection.
bool read_message(int fd, header& h, std::string& payload, int wait_ms)
{
    const auto deadline = clock::now() + std::chrono::milliseconds(wait_ms);
    unsigned char head[header_size];
    if (!read_exact(fd, reinterpret_cast<char*>(head), header_size, deadline) || head[0] != 0xFF)
        return false;
    h = decode(head);
    // Tested before the buffer is sized, since the 32-bit length could ask for almost 4 GiB.
    if (h.length > max_payload)
        return false;
    payload.assign(h.length, '\0');
    return h.length == 0 || read_exact(fd, &payload[0], h.length, deadline);
}

// -1 also covers text that does not parse and a "Ret" that is not a number.
int json_ret(const std::string& body)
{
    const std::string text(body.c_str());
    cJSON* root = cJSON_Parse(text.c_str());
    int ret = -1;
    if (root) {
        const cJSON* r = cJSON_GetObjectItemCaseSensitive(root, "Ret");
        if (cJSON_IsNumber(r))
            ret = r->valueint;
        cJSON_Delete(root);
    }
    return ret;
}

std::uint32_t session_of(const header& h, const std::string& body)
{
    if (h.session != 0)
        return h.session;
    std::uint32_t session = 0;
    cJSON* root = cJSON_Parse(std::string(body.c_str()).c_str());
    if (root) {
        const cJSON* s = cJSON_GetObjectItemCaseSensitive(root, "SessionID");
        // Base 16 accepts the 0x prefix: "0x0000001A" gives 26.
        if (cJSON_IsString(s) && s->valuestring)
            session = static_cast<std::uint32_t>(std::strtoul(s->valuestring, nullptr, 16));
        cJSON_Delete(root);
    }
    return session;
}

}  // namespace netip_link
