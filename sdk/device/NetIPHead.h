// The 20-byte NETIP header as the SDK writes and reads it on the wire (little-endian, no padding).
// A plain record: no locks.
#pragma once

#include <cstdint>
#include <cstring>

namespace ULVR_LIB {

constexpr int kNetIPHeadLen = 20;

struct SNetIPHead {
    std::uint8_t head = 0xFF;  // always 0xFF
    std::uint8_t version = 1;  // 1 over TCP, 0 in the LAN search request
    std::uint8_t reserved2 = 0;
    std::uint8_t reserved3 = 0;
    std::uint32_t sessionId = 0;  // assigned by the device at login; 0 in the login request
    std::uint32_t sequence = 0;  // the request's number; a reply carries its request's
    std::uint8_t byte12 = 0;  // 99 in an encrypted login and the encryption probe; a playback stream's key
    std::uint8_t byte13 = 0;  // 1 on the last block of a transfer
    std::uint16_t msgId = 0;
    std::uint32_t bodyLength = 0;  // body bytes behind the header
};

static_assert(sizeof(SNetIPHead) == kNetIPHeadLen, "the header record is the wire header");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the header record is copied to and from the wire as it is");

// The header at the start of at least 20 bytes.
inline SNetIPHead ReadNetIPHead(const char* bytes)
{
    SNetIPHead head;
    std::memcpy(&head, bytes, sizeof head);
    return head;
}

}  // namespace ULVR_LIB
