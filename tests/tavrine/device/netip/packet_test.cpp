/*
 * Checks the wire format and the payload rules of netip::packet: a 20-byte little-endian header
 * followed by at most 32768 bytes of payload. Small helpers turn packets into byte vectors,
 * strings and hex text, so that the tests compare whole results and print them readably on
 * failure. Tables of cases run through one loop that names the failing case. Besides the round
 * trip from serialize to parse, much of the code checks what a refused call leaves behind: the
 * packet, the output buffer and the size stay as they were.
 */
#include "device/netip/packet.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

namespace {

// The buffer is 8 bytes longer than needed and filled with 0xAA. If serialize reported too large a
// size, the filler would stay in the result and break the comparison in the caller.
bytes serialized(const netip::packet& p)
{
    bytes out(netip::packet::header_size + p.length() + 8, 0xAA);
    std::size_t size = out.size();
    EXPECT_TRUE(p.serialize(out.data(), size));
    out.resize(size);
    return out;
}

std::string payload_of(const netip::packet& p)
{
    // payload() is null when the length is zero, so the empty string is made without handing a
    // null pointer to std::string.
    return p.payload() ? std::string(p.payload(), p.length()) : std::string();
}

std::string hex(const bytes& b)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        if (!s.empty())
            s += ' ';
        // The high half of the byte comes first: 0x2C gives 2 and then C.
        s += digits[c >> 4];
        s += digits[c & 0xF];
    }
    return s;
}

// The header is taken by value, so the payload is appended to a copy and the caller's bytes stay
// as they are.
bytes with_payload(bytes header, const std::string& payload)
{
    header.insert(header.end(), payload.begin(), payload.end());
    return header;
}

// The bytes run 7, 38, 69 and so on modulo 256. Because 31 is odd, the sequence repeats only after
// 256 bytes, so a payload shifted by less than that differs from the original.
bytes pattern(std::size_t n)
{
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 31 + 7);
    return b;
}

}  // namespace

TEST(netip_packet, serialises_every_header_field_little_endian_at_its_offset)
{
    const struct {
        const char* name;
        std::function<netip::packet()> make;
        bytes expected;
    } cases[] = {
        {"default request, no payload",
         [] { return netip::packet(1000); },
         {0xFF, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xE8, 0x03, 0, 0, 0, 0}},
        {"every field set to a distinct value",
         [] {
             // No two of the fields set here share a value, so two swapped fields or a reversed
             // byte order would show. The session id 0x12345678 must appear as 78 56 34 12 at
             // offsets 4 to 7, and the message id 0x0BCD as CD 0B at offsets 14 and 15.
             netip::packet p(0x0BCD, "ab", 2);
             p.version = 0x11;
             p.reserved1 = 0x22;
             p.reserved2 = 0x33;
             p.session_id = 0x12345678;
             p.sequence = 0xA1B2C3D4;
             p.channel = 0x07;
             p.end_flag = 0x01;
             return p;
         },
         {0xFF, 0x11, 0x22, 0x33, 0x78, 0x56, 0x34, 0x12, 0xD4, 0xC3, 0xB2,
          0xA1, 0x07, 0x01, 0xCD, 0x0B, 0x02, 0x00, 0x00, 0x00, 'a',  'b'}},
        {"largest values of every integer field",
         [] {
             netip::packet p(0xFFFF);
             p.session_id = 0xFFFFFFFF;
             p.sequence = 0xFFFFFFFF;
             p.channel = 0xFF;
             p.end_flag = 0xFF;
             return p;
         },
         {0xFF, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"end marker of a firmware upload",
         [] {
             netip::packet p(1522);
             p.session_id = 0x01020304;
             // 300 is 0x012C, so the sequence is sent as 2C 01 00 00; the message id 1522 is
             // 0x05F2 and is sent as F2 05.
             p.sequence = 300;
             p.end_flag = 1;
             return p;
         },
         {0xFF, 0x01, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x01, 0xF2, 0x05, 0, 0, 0, 0}},
        {"discovery datagram",
         [] { return netip::packet::discovery_datagram(); },
         {0xFF, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xFA, 0x05, 0, 0, 0, 0}},
        {"not-built packet", [] { return netip::packet::not_built(); }, {0x00, 0x01, 0x00, 0x00, 0,    0, 0, 0, 0, 0, 0,
                                                                         0,    0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0}},
        {"payload length above 255 spreads over two bytes",
         [] {
             // 0x1234 is 4660 bytes, so the length field must read 34 12 00 00.
             const std::string body(0x1234, 'x');
             return netip::packet(1040, body.data(), body.size());
         },
         with_payload({0xFF, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x10, 0x04, 0x34, 0x12, 0x00, 0x00},
                      std::string(0x1234, 'x'))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(serialized(c.make())), hex(c.expected)) << c.name;
}

TEST(netip_packet, default_constructions_set_head_and_version_and_nothing_else)
{
    const netip::packet p(1042);
    EXPECT_EQ(p.head, 0xFF);
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.message_id, 1042);
    EXPECT_EQ(p.length(), 0u);
    EXPECT_EQ(p.payload(), nullptr);
    EXPECT_TRUE(p.is_valid());
    EXPECT_FALSE(p.bad_head());
    // A not-built packet is recognised by its head alone, which is 0 instead of 0xFF.
    EXPECT_TRUE(netip::packet::not_built().bad_head());
}

TEST(netip_packet, full_size_payload_is_built_and_serialises_to_32788_bytes)
{
    // 32768 is the largest payload accepted. With the 20 bytes of header in front of it the wire
    // size is 32788, and the payload must start at offset 20.
    const bytes body = pattern(32768);
    const netip::packet p(1522, body.data(), body.size());
    EXPECT_FALSE(p.bad_head());
    EXPECT_TRUE(p.is_valid());
    EXPECT_EQ(p.length(), 32768u);
    const bytes out = serialized(p);
    ASSERT_EQ(out.size(), 32788u);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), out.begin() + 20));
}

TEST(netip_packet, one_byte_over_the_limit_gives_a_not_built_packet)
{
    // A constructor has no return value to report the refusal, so the packet shows it by a head of
    // 0 and no payload. The message id is still kept.
    const bytes body = pattern(32769);
    const netip::packet p(1522, body.data(), body.size());
    EXPECT_TRUE(p.bad_head());
    EXPECT_EQ(p.head, 0);
    EXPECT_EQ(p.length(), 0u);
    EXPECT_EQ(p.payload(), nullptr);
    EXPECT_EQ(p.message_id, 1522);
}

TEST(netip_packet, set_payload_over_the_limit_leaves_the_packet_unchanged)
{
    netip::packet p(1540, "keep", 4);
    const bytes big = pattern(32769);
    // The size has to be refused before the old payload is touched; otherwise the packet would
    // lose "keep" although the call failed.
    EXPECT_FALSE(p.set_payload(big.data(), big.size()));
    EXPECT_EQ(p.length(), 4u);
    EXPECT_EQ(payload_of(p), "keep");
    EXPECT_FALSE(p.bad_head());

    EXPECT_TRUE(p.set_payload("xy", 2));
    EXPECT_EQ(payload_of(p), "xy");
    // A null pointer with length zero is a valid way to clear the payload, not an error.
    EXPECT_TRUE(p.set_payload(nullptr, 0));
    EXPECT_EQ(p.length(), 0u);
    EXPECT_EQ(p.payload(), nullptr);
}

TEST(netip_packet, resize_payload_keeps_the_bytes_it_had_and_refuses_more_than_the_limit)
{
    netip::packet p(1522, "abc", 3);
    ASSERT_TRUE(p.resize_payload(5));
    EXPECT_EQ(p.length(), 5u);
    // Growing fills the new bytes with zeros. The explicit length of 5 is needed, because a string
    // built from the literal alone would end at the first zero byte.
    EXPECT_EQ(payload_of(p), std::string("abc\0\0", 5));
    // Fills the two grown bytes through the writable pointer, so the refused resize below can be
    // seen to keep all five.
    std::memcpy(p.payload() + 3, "de", 2);

    EXPECT_FALSE(p.resize_payload(32769));
    EXPECT_EQ(payload_of(p), "abcde");

    ASSERT_TRUE(p.resize_payload(2));
    EXPECT_EQ(payload_of(p), "ab");
    // Two bytes of payload and 20 of header make 22. The length in the header must follow the
    // shrink, or the wire would still announce the five bytes held before.
    bytes wire(22, 0);
    std::size_t size = wire.size();
    ASSERT_TRUE(p.serialize(wire.data(), size));
    EXPECT_EQ(size, 22u);
    EXPECT_EQ(netip::packet::peek_payload_length(wire.data(), wire.size()), 2u);

    ASSERT_TRUE(p.resize_payload(0));
    EXPECT_EQ(p.length(), 0u);
    EXPECT_EQ(p.payload(), nullptr);
}

TEST(netip_packet, serialize_refuses_a_buffer_one_byte_short_and_writes_nothing)
{
    const netip::packet p(1040, "{\"a\":1}", 7);
    // The packet needs 20 + 7 = 27 bytes. With 26 the call must fail before the header is written,
    // so both the filler and the size stay unchanged.
    bytes out(26, 0xAA);
    std::size_t size = out.size();
    EXPECT_FALSE(p.serialize(out.data(), size));
    EXPECT_EQ(size, 26u);
    EXPECT_EQ(out, bytes(26, 0xAA));

    std::size_t none = 0;
    // Even a packet without payload needs 20 bytes for its header, so a size of zero is refused.
    EXPECT_FALSE(netip::packet().serialize(out.data(), none));
    std::size_t plenty = 100;
    EXPECT_FALSE(p.serialize(nullptr, plenty));
}

TEST(netip_packet, serialize_into_a_larger_buffer_reports_the_bytes_written)
{
    const netip::packet p(1040, "{\"a\":1}", 7);
    bytes out(64, 0xAA);
    std::size_t size = out.size();
    ASSERT_TRUE(p.serialize(out.data(), size));
    EXPECT_EQ(size, 27u);
    // The packet fills bytes 0 to 26; byte 27 is the first one behind it and must keep its filler.
    EXPECT_EQ(out[27], 0xAA);
}

TEST(netip_packet, parse_reads_back_what_serialize_wrote)
{
    std::vector<netip::packet> packets;
    packets.emplace_back(1000);
    packets.push_back(netip::packet::discovery_datagram());
    {
        netip::packet p(1522, "chunk", 5);
        p.session_id = 0xDEADBEEF;
        p.sequence = 41;
        p.channel = 3;
        p.end_flag = 1;
        p.reserved1 = 9;
        p.reserved2 = 250;
        packets.push_back(p);
    }
    {
        const bytes body = pattern(32768);
        packets.emplace_back(1540, body.data(), body.size());
    }
    for (const auto& original : packets) {
        const bytes wire = serialized(original);
        // Starts with an id that none of the originals uses, so a parse that left the header alone
        // would be noticed.
        netip::packet back(7);
        ASSERT_TRUE(back.parse(wire.data(), wire.size())) << original.message_id;
        EXPECT_TRUE(back.same_header(original)) << original.message_id;
        EXPECT_EQ(payload_of(back), payload_of(original)) << original.message_id;
        EXPECT_EQ(serialized(back), wire) << original.message_id;
    }
}

TEST(netip_packet, parse_replaces_a_longer_payload_with_the_new_one)
{
    // The old payload is 39 bytes and the new one 2, so any bytes left over from the old one would
    // show in the length or the text.
    netip::packet p(1043, "a much longer payload than the next one", 39);
    const bytes wire = serialized(netip::packet(1001, "ok", 2));
    ASSERT_TRUE(p.parse(wire.data(), wire.size()));
    EXPECT_EQ(p.length(), 2u);
    EXPECT_EQ(payload_of(p), "ok");
    EXPECT_EQ(p.message_id, 1001);
}

TEST(netip_packet, parse_refuses_buffers_that_do_not_match_the_announced_length)
{
    const bytes good = serialized(netip::packet(1021, "body", 4));
    // Makes a buffer of the given size whose header is well formed except that it announces the
    // given length, so the two can disagree at will. The size must be at least 20, because a whole
    // header is copied in before bytes 16 to 19 are overwritten.
    auto announcing = [](std::uint32_t length, std::size_t size) {
        bytes b(size, 0x5A);
        const bytes header = serialized(netip::packet(1021));
        std::copy(header.begin(), header.end(), b.begin());
        b[16] = static_cast<unsigned char>(length);
        b[17] = static_cast<unsigned char>(length >> 8);
        b[18] = static_cast<unsigned char>(length >> 16);
        b[19] = static_cast<unsigned char>(length >> 24);
        return b;
    };
    // The length 0xFFFFFFEC is 4294967276, and adding 20 gives exactly 2^32, which is 0 in 32
    // bits. A check done in 32 bits would therefore find such a buffer long enough.
    const struct {
        const char* name;
        bytes buffer;
    } cases[] = {
        {"empty", {}},
        {"one byte short of a header", bytes(good.begin(), good.begin() + 19)},
        {"header only, payload announced", bytes(good.begin(), good.begin() + 20)},
        {"payload one byte short", bytes(good.begin(), good.end() - 1)},
        {"one byte too many", with_payload(good, "!")},
        {"announces 32768 bytes, holds 4", announcing(32768, 24)},
        {"announces 4 GiB - 1, holds a header", announcing(0xFFFFFFFF, 20)},
        {"announces 4 GiB - 20, whose sum with the header wraps 32 bits", announcing(0xFFFFFFEC, 20)},
        {"announces 0, holds a payload", announcing(0, 24)},
    };
    for (const auto& c : cases) {
        netip::packet p(1488, "before", 6);
        p.session_id = 77;
        // parse has to check the length before it changes anything; the snapshot and the text
        // "before" show whether a refused buffer left a trace in the packet.
        const netip::packet snapshot = p;
        EXPECT_FALSE(p.parse(c.buffer.data(), c.buffer.size())) << c.name;
        EXPECT_TRUE(p.same_header(snapshot)) << c.name;
        EXPECT_EQ(payload_of(p), "before") << c.name;
    }
    netip::packet p;
    EXPECT_FALSE(p.parse(nullptr, 20));
}

// The peek reads only the length and does not judge the rest: it accepts a head of 0 and bytes
// behind the header. Fewer than 20 bytes or a null buffer give 0, so a result of 0 can mean either
// no payload or no complete header.
TEST(netip_packet, peek_payload_length_reads_bytes_16_to_19)
{
    const struct {
        bytes buffer;
        std::uint32_t expected;
    } cases[] = {
        {{}, 0},
        {bytes(19, 0xFF), 0},
        {{0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE9, 0x03, 0x01, 0x00, 0x00, 0x00}, 1},
        {{0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE9, 0x03, 0x00, 0x80, 0x00, 0x00}, 32768},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0xAB}, 0x12345678},
    };
    for (const auto& c : cases)
        EXPECT_EQ(netip::packet::peek_payload_length(c.buffer.data(), c.buffer.size()), c.expected) << hex(c.buffer);
    EXPECT_EQ(netip::packet::peek_payload_length(nullptr, 20), 0u);
}

TEST(netip_packet, is_valid_accepts_versions_0_and_1_with_clear_reserved_bytes_only)
{
    const struct {
        const char* name;
        std::function<void(netip::packet&)> change;
        bool valid;
    } cases[] = {
        {"version 1", [](netip::packet&) {}, true},
        {"version 0", [](netip::packet& p) { p.version = 0; }, true},
        {"version 2", [](netip::packet& p) { p.version = 2; }, false},
        {"first reserved byte set", [](netip::packet& p) { p.reserved1 = 1; }, false},
        {"second reserved byte set", [](netip::packet& p) { p.reserved2 = 0x80; }, false},
        {"head 0xFE", [](netip::packet& p) { p.head = 0xFE; }, false},
        {"other fields do not matter",
         [](netip::packet& p) {
             p.session_id = 5;
             p.channel = 9;
             p.end_flag = 1;
         },
         true},
    };
    for (const auto& c : cases) {
        // Each change is applied to a fresh packet that is valid by itself, so an earlier case
        // cannot influence a later one.
        netip::packet p(1020);
        c.change(p);
        EXPECT_EQ(p.is_valid(), c.valid) << c.name;
    }
}

// The payload's bytes are not compared but its length is, so "abcd" equals "wxyz" and differs from
// "abc". The values 0x100 and 0x10000 leave the low byte or the low two bytes at zero, so a
// comparison that cut the field short would miss them.
TEST(netip_packet, same_header_ignores_the_payload_but_not_any_header_field)
{
    const netip::packet a(1040, "abcd", 4);
    const netip::packet b(1040, "wxyz", 4);
    EXPECT_TRUE(a.same_header(b));
    EXPECT_FALSE(a != b);

    const struct {
        const char* name;
        std::function<void(netip::packet&)> change;
    } cases[] = {
        {"head", [](netip::packet& p) { p.head = 0; }},
        {"version", [](netip::packet& p) { p.version = 0; }},
        {"reserved1", [](netip::packet& p) { p.reserved1 = 1; }},
        {"reserved2", [](netip::packet& p) { p.reserved2 = 1; }},
        {"session_id", [](netip::packet& p) { p.session_id = 0x100; }},
        {"sequence", [](netip::packet& p) { p.sequence = 0x10000; }},
        {"channel", [](netip::packet& p) { p.channel = 1; }},
        {"end_flag", [](netip::packet& p) { p.end_flag = 1; }},
        {"message_id", [](netip::packet& p) { p.message_id = 1041; }},
        {"length", [](netip::packet& p) { p.set_payload("abc", 3); }},
    };
    for (const auto& c : cases) {
        netip::packet changed = a;
        c.change(changed);
        EXPECT_FALSE(a.same_header(changed)) << c.name;
        EXPECT_TRUE(a != changed) << c.name;
    }
}

// The replacement has the same length as the first payload, so the headers stay equal and only the
// payloads can show whether the two packets share storage.
TEST(netip_packet, copy_owns_its_own_payload)
{
    netip::packet original(1540, "first", 5);
    original.session_id = 12;
    const netip::packet copy = original;
    original.set_payload("other", 5);
    EXPECT_TRUE(copy.same_header(original));
    EXPECT_EQ(payload_of(copy), "first");
    EXPECT_NE(copy.payload(), original.payload());
}
