// The NETIP framing and socket waits that the stand-in libraries need: blocking calls with a
// deadline on plain POSIX sockets, usable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace netip_link {

constexpr std::size_t header_size = 20;
constexpr std::uint32_t max_payload = 0x8000;

struct header {
    std::uint8_t version = 1;
    std::uint32_t session = 0;
    std::uint32_t sequence = 0;
    std::uint8_t channel = 0;
    // 1 on the last piece of an upload.
    std::uint8_t end_flag = 0;
    std::uint16_t id = 0;
    std::uint32_t length = 0;
};

std::string encode(const header& h, const std::string& payload);
header decode(const unsigned char* bytes);

// The 8-character password hash that devices expect instead of the password.
std::string password_hash(const std::string& password);

// A connected TCP socket within wait_ms, or -1.
int connect_with_timeout(const std::string& host, int port, int wait_ms);
bool send_all(int fd, const std::string& data, int wait_ms);
// Reads one whole message (header and payload) within wait_ms; false on timeout, close or a
// payload above max_payload.
bool read_message(int fd, header& h, std::string& payload, int wait_ms);

// The "Ret" member of a JSON body (up to its first NUL), or -1 when there is none.
int json_ret(const std::string& body);
// The session id of a login answer: the header's, else the body's "SessionID" text.
std::uint32_t session_of(const header& h, const std::string& body);

}  // namespace netip_link
