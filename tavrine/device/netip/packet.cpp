/*
 * Builds, writes and reads NETIP messages as a fixed header followed by the payload. Setters keep
 * the private length equal to the bytes held, and serialize relies on that. parse checks only
 * sizes, so a caller judges the header afterwards with bad_head or is_valid. A packet that could
 * not be built is marked by head 0 and still serializes, so bad_head has to be asked before
 * sending.
 */
#include "device/netip/packet.h"

#include "device/netip/messages.h"

#include <cstring>

namespace netip {

namespace {

constexpr std::uint8_t valid_head = 0xFF;

// Field offsets inside the header.
constexpr std::size_t at_head = 0;
constexpr std::size_t at_version = 1;
constexpr std::size_t at_reserved1 = 2;
constexpr std::size_t at_reserved2 = 3;
constexpr std::size_t at_session_id = 4;
constexpr std::size_t at_sequence = 8;
constexpr std::size_t at_channel = 12;
constexpr std::size_t at_end_flag = 13;
constexpr std::size_t at_message_id = 14;
// The length takes 4 bytes, so the header ends at 20, which must equal header_size.
constexpr std::size_t at_length = 16;

void put_u16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put_u32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

std::uint16_t get_u16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t get_u32(const unsigned char* p)
{
    // Each byte is widened before shifting, because a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

packet::packet() = default;

packet::packet(std::uint16_t id) : message_id(id) { }

packet::packet(std::uint16_t id, const void* data, std::size_t size) : message_id(id)
{
    if (!set_payload(data, size))
        head = 0;
}

packet::~packet() = default;

packet packet::not_built()
{
    packet p;
    p.head = 0;
    return p;
}

// Version 0 differs from the default 1; is_valid accepts both.
packet packet::discovery_datagram()
{
    packet p(message::discovery_request);
    p.version = 0;
    return p;
}

bool packet::set_payload(const void* data, std::size_t size)
{
    // A null pointer is allowed with size 0, which clears the payload.
    if (size > max_payload || (data == nullptr && size != 0))
        return false;
    const char* bytes = static_cast<const char*>(data);
    payload_.assign(bytes, bytes + size);
    length_ = static_cast<std::uint32_t>(size);
    return true;
}

bool packet::resize_payload(std::size_t size)
{
    if (size > max_payload)
        return false;
    // Growing may move the bytes, so a pointer taken earlier from payload() must be fetched again.
    payload_.resize(size);
    length_ = static_cast<std::uint32_t>(size);
    return true;
}

const char* packet::payload() const
{
    return payload_.empty() ? nullptr : payload_.data();
}

char* packet::payload()
{
    return payload_.empty() ? nullptr : payload_.data();
}

bool packet::serialize(void* out, std::size_t& size) const
{
    // A 5-byte payload needs 25 bytes of room. On refusal size keeps the caller's value and does
    // not report the amount needed.
    const std::size_t needed = header_size + length_;
    if (out == nullptr || size < needed)
        return false;
    auto* p = static_cast<unsigned char*>(out);
    p[at_head] = head;
    p[at_version] = version;
    p[at_reserved1] = reserved1;
    p[at_reserved2] = reserved2;
    put_u32(p + at_session_id, session_id);
    put_u32(p + at_sequence, sequence);
    p[at_channel] = channel;
    p[at_end_flag] = end_flag;
    put_u16(p + at_message_id, message_id);
    put_u32(p + at_length, length_);
    if (length_ != 0)
        std::memcpy(p + header_size, payload_.data(), length_);
    size = needed;
    return true;
}

bool packet::parse(const void* buffer, std::size_t size)
{
    if (buffer == nullptr || size < header_size)
        return false;
    const auto* p = static_cast<const unsigned char*>(buffer);
    const std::uint32_t announced = get_u32(p + at_length);
    // Compared as a remainder so that a huge announced length cannot wrap the sum.
    if (size - header_size != announced)
        return false;
    head = p[at_head];
    version = p[at_version];
    reserved1 = p[at_reserved1];
    reserved2 = p[at_reserved2];
    session_id = get_u32(p + at_session_id);
    sequence = get_u32(p + at_sequence);
    channel = p[at_channel];
    end_flag = p[at_end_flag];
    message_id = get_u16(p + at_message_id);
    const char* body = static_cast<const char*>(buffer) + header_size;
    payload_.assign(body, body + announced);
    length_ = announced;
    return true;
}

// A result of 0 can also mean a complete header with an empty payload, so callers must check size
// themselves to tell the two apart. The announced number is returned as it stands, without
// comparison to max_payload.
std::uint32_t packet::peek_payload_length(const void* buffer, std::size_t size)
{
    if (buffer == nullptr || size < header_size)
        return 0;
    return get_u32(static_cast<const unsigned char*>(buffer) + at_length);
}

bool packet::bad_head() const
{
    return head != valid_head;
}

bool packet::is_valid() const
{
    return head == valid_head && (version == 0 || version == 1) && reserved1 == 0 && reserved2 == 0;
}

// Two packets of equal length but different payload bytes count as the same here, and therefore
// also for operator!=.
bool packet::same_header(const packet& other) const
{
    return head == other.head && version == other.version && reserved1 == other.reserved1 &&
        reserved2 == other.reserved2 && session_id == other.session_id && sequence == other.sequence &&
        channel == other.channel && end_flag == other.end_flag && message_id == other.message_id &&
        length_ == other.length_;
}

}  // namespace netip
