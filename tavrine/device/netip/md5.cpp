/*
 * Computes MD5 digests piece by piece and folds a digest into a short login hash. A context goes
 * through md5_init, then md5_update as often as needed, then md5_final; between calls it holds the
 * chaining state, the bit count and the unfinished 64-byte block. md5_update passes full blocks to
 * md5_transform, and md5_final appends padding and length through md5_update itself. md5_digest
 * runs the whole sequence for one buffer, and make_password_hash builds on that.
 */
#include "device/netip/md5.h"

#include <cstring>

namespace {

constexpr std::uint32_t sine_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int rotations[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

// n must stay between 1 and 31, because shifting a 32-bit value by 32 is undefined; the rotations
// table holds 4 to 23.
std::uint32_t rotate_left(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

void encode_le(unsigned char* out, const std::uint32_t* in, unsigned words)
{
    for (unsigned i = 0; i < words; ++i) {
        out[4 * i] = static_cast<unsigned char>(in[i]);
        out[4 * i + 1] = static_cast<unsigned char>(in[i] >> 8);
        out[4 * i + 2] = static_cast<unsigned char>(in[i] >> 16);
        out[4 * i + 3] = static_cast<unsigned char>(in[i] >> 24);
    }
}

}  // namespace

void md5_init(md5_context& ctx)
{
    ctx.count[0] = ctx.count[1] = 0;
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
}

void md5_transform(std::uint32_t state[4], const unsigned char block[64])
{
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = std::uint32_t(block[4 * i]) | (std::uint32_t(block[4 * i + 1]) << 8) |
            (std::uint32_t(block[4 * i + 2]) << 16) | (std::uint32_t(block[4 * i + 3]) << 24);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The order matters: d is saved before c overwrites it, and the new b still needs the old
        // a, so a is replaced last.
        const std::uint32_t next = d;
        d = c;
        c = b;
        b = b + rotate_left(a + f + sine_table[i] + m[g], rotations[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(m, 0, sizeof m);
}

void md5_update(md5_context& ctx, const unsigned char* input, unsigned length)
{
    // Bytes already waiting in the buffer, taken from the old total, so this must run before count
    // changes.
    unsigned index = (ctx.count[0] >> 3) & 0x3F;
    const std::uint32_t bits = std::uint32_t(length) << 3;
    ctx.count[0] += bits;
    // A sum smaller than its addend means the low word wrapped. The line after adds the three top
    // bits of length that the shift by 3 dropped.
    if (ctx.count[0] < bits)
        ++ctx.count[1];
    ctx.count[1] += std::uint32_t(length) >> 29;

    // With 10 bytes buffered and 150 arriving, 54 complete the first block, input bytes 54 to 117
    // form the second, and the last 32 wait in the buffer.
    const unsigned part = 64 - index;
    unsigned i = 0;
    if (length >= part) {
        std::memcpy(&ctx.buffer[index], input, part);
        md5_transform(ctx.state, ctx.buffer);
        for (i = part; i + 63 < length; i += 64)
            md5_transform(ctx.state, &input[i]);
        index = 0;
    }
    if (length > i)
        std::memcpy(&ctx.buffer[index], &input[i], length - i);
}

void md5_final(unsigned char digest[16], md5_context& ctx)
{
    static const unsigned char padding[64] = {0x80};
    unsigned char bits[8];
    // The length is captured before padding, since md5_update counts the padding bytes too.
    encode_le(bits, ctx.count, 2);
    const unsigned index = (ctx.count[0] >> 3) & 0x3F;
    // Padding ends at byte 56 of a block, leaving 8 for the length. Index 3 gives 53 bytes; index
    // 56 gives 64, because at least the 0x80 byte must be added.
    const unsigned pad_length = index < 56 ? 56 - index : 120 - index;
    md5_update(ctx, padding, pad_length);
    md5_update(ctx, bits, 8);
    encode_le(digest, ctx.state, 4);
    std::memset(&ctx, 0, sizeof ctx);
}

void md5_digest(unsigned char digest[16], const unsigned char* input, int length)
{
    md5_context ctx;
    md5_init(ctx);
    if (length > 0)
        md5_update(ctx, input, static_cast<unsigned>(length));
    md5_final(digest, ctx);
}

void make_password_hash(char* out, const char* text)
{
    unsigned char d[16];
    md5_digest(d, reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)));
    for (int i = 0; i < 8; ++i) {
        // Each pair of digest bytes gives one character: 200 and 100 add up to 300, 300 % 62 is
        // 52, and 'a' + 52 - 36 is 'q'.
        const int v = (d[2 * i] + d[2 * i + 1]) % 62;
        if (v < 10)
            out[i] = static_cast<char>('0' + v);
        else if (v < 36)
            out[i] = static_cast<char>('A' + v - 10);
        else
            out[i] = static_cast<char>('a' + v - 36);
    }
}
