// One NETIP message in memory: the 20-byte little-endian header and its payload, with the
// byte layout used on the wire. No I/O happens here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace netip {

class packet {
public:
    static constexpr std::size_t header_size = 20;
    // The most payload a message built by the tool carries; also its receive capacity.
    static constexpr std::size_t max_payload = 0x8000;

    packet();
    explicit packet(std::uint16_t message_id);
    // More than max_payload bytes gives a not-built packet (head 0, no payload).
    packet(std::uint16_t message_id, const void* data, std::size_t size);
    packet(const packet&) = default;
    packet(packet&&) noexcept = default;
    packet& operator=(const packet&) = default;
    packet& operator=(packet&&) noexcept = default;
    virtual ~packet();

    // What a request builder returns when it cannot build its request.
    static packet not_built();
    // The LAN search datagram: version 0, message 1530, header only.
    static packet discovery_datagram();

    // False (packet unchanged) when size exceeds max_payload; size 0 clears the payload.
    bool set_payload(const void* data, std::size_t size);
    // Makes the payload size bytes long, keeping the bytes it had up to the smaller size and
    // adding zero bytes, for a caller that fills it in place through payload(). A packet sent
    // over and over (a firmware upload's chunks) so keeps its buffer. False (packet unchanged)
    // when size exceeds max_payload.
    bool resize_payload(std::size_t size);
    // Null when the packet has no payload.
    const char* payload() const;
    char* payload();
    std::uint32_t length() const { return length_; }

    // size: in, the room in out; on success, the bytes written (header_size + length()).
    // A buffer with too little room is refused and left untouched.
    bool serialize(void* out, std::size_t& size) const;
    // Takes a whole message: exactly header_size + the announced length bytes. Anything
    // else is refused and the packet stays as it was.
    bool parse(const void* buffer, std::size_t size);
    // The announced payload length of a buffer that starts with a header; 0 when the
    // buffer is shorter than a header.
    static std::uint32_t peek_payload_length(const void* buffer, std::size_t size);

    bool bad_head() const;
    bool is_valid() const;
    // Compares the ten header fields; payloads are not compared.
    bool same_header(const packet& other) const;

    std::uint8_t head = 0xFF;
    std::uint8_t version = 1;
    std::uint8_t reserved1 = 0;
    std::uint8_t reserved2 = 0;
    std::uint32_t session_id = 0;
    std::uint32_t sequence = 0;
    std::uint8_t channel = 0;
    std::uint8_t end_flag = 0;
    std::uint16_t message_id = 0;

private:
    // Kept private so that the announced length always matches the bytes held.
    std::uint32_t length_ = 0;
    std::vector<char> payload_;
};

inline bool operator!=(const packet& a, const packet& b)
{
    return !a.same_header(b);
}

}  // namespace netip
