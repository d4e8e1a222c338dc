// MD5 digest (RFC 1321) and the 8-character password hash that NETIP devices expect at login.
#pragma once

#include <cstdint>

struct md5_context {
    std::uint32_t state[4];
    std::uint32_t count[2];  // bits hashed so far, low word first
    unsigned char buffer[64];
};

void md5_init(md5_context& ctx);
void md5_update(md5_context& ctx, const unsigned char* input, unsigned length);
// Writes the 16-byte digest and wipes the context.
void md5_final(unsigned char digest[16], md5_context& ctx);
void md5_transform(std::uint32_t state[4], const unsigned char block[64]);
void md5_digest(unsigned char digest[16], const unsigned char* input, int length);

// Writes exactly 8 characters from [0-9A-Za-z] and no terminator; the caller
// passes a zero-filled buffer of at least 9 bytes.
void make_password_hash(char* out, const char* text);
