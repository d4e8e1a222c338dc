/*
 * Checks two base64 codecs, the MD5 helpers and the token maker against known answers, each other
 * and mbed TLS. The first codec returns its result in a string or data object, or in a new[]
 * buffer that the caller deletes. The second writes into the caller's buffer, so its length
 * function has to be asked before each conversion. The token salt is kept between calls, so the
 * test that changes it also puts it back.
 */
#include "base/Base64.h"
#include "base/MD5.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <cstring>
#include <string>
#include <vector>

TEST(Base64, first_codec_known_answers)
{
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
    };
    for (const auto& c : cases) {
        OS::SZString out;
        EXPECT_STREQ(OS::Base64EncodeStr(c.plain, out), c.encoded) << c.plain;
        // Empty text can't make the round trip: the first codec's decoder returns nullptr for
        // length 0.
        if (!*c.encoded)
            continue;
        XData decoded;
        ASSERT_NE(OS::Base64Decode(c.encoded, static_cast<int>(std::strlen(c.encoded)), decoded), nullptr);
        EXPECT_STREQ(decoded.Data(), c.plain) << c.encoded;
    }
}

// The reported size is not the number of decoded bytes. In these cases it is the text length * 3 /
// 4 plus 4, less one for each '=' after the first: "Zm9vYg==" gives 6 + 4 - 1 = 9, though it holds
// the 4 bytes of "foob".
TEST(Base64, first_codec_reported_sizes)
{
    struct Case {
        const char* text;
        int size;
    } cases[] = {
        {"YWJj", 7}, {"YWI=", 7}, {"YQ==", 6}, {"Zm9vYg==", 9}, {"Y===", 5}, {"Y", 4},
    };
    for (const auto& c : cases) {
        int size = -1;
        char* data = OS::Base64DecodeRaw(c.text, static_cast<int>(std::strlen(c.text)), &size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(size, c.size) << c.text;
        delete[] data;
    }
    int size = 0;
    char* abc = OS::Base64DecodeRaw("YWJj", 4, &size);
    // The bytes counted beyond the decoded text are zeros, so the buffer can also be read as a C
    // string.
    EXPECT_EQ(std::memcmp(abc, "abc\0\0\0\0", 7), 0);
    delete[] abc;
    // Null or empty input returns nullptr, which leaves the caller nothing to delete.
    EXPECT_EQ(OS::Base64DecodeRaw(nullptr, 4, &size), nullptr);
    EXPECT_EQ(OS::Base64DecodeRaw("YWJj", 0, &size), nullptr);
    XData empty;
    EXPECT_EQ(OS::Base64Decode("", 0, empty), nullptr);
    char* buf = OS::Base64DecodeBuf("YWI=", 4);
    EXPECT_STREQ(buf, "ab");
    delete[] buf;
}

TEST(Base64, binary_round_trip_through_both_codecs)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    // Steps of 37 give the lengths 0, 37, 74, 111 and on to 222. Their remainders modulo 3 run
    // through 0, 1 and 2, so endings with no, two and one '=' are all covered.
    for (int n = 0; n <= 256; n += 37) {
        std::vector<char> encoded(static_cast<std::size_t>(OS::Base64EncodeLen(n)));
        // The returned count includes the terminating zero, as does EncodeLen(): 5 for three
        // bytes.
        EXPECT_EQ(OS::Base64EncodeTo(encoded.data(), bytes.data(), n), OS::Base64EncodeLen(n));
        OS::SZString first;
        OS::Base64Encode(bytes.data(), n, first);
        EXPECT_STREQ(first.c_str(), encoded.data());

        // DecodeLen() gives an upper bound with room for a terminator, not the exact size. The
        // true length is what DecodeTo() returns.
        std::vector<char> decoded(static_cast<std::size_t>(OS::Base64DecodeLen(encoded.data())));
        const int got = OS::Base64DecodeTo(decoded.data(), encoded.data());
        EXPECT_EQ(got, n);
        EXPECT_EQ(std::string(decoded.data(), static_cast<std::size_t>(got)),
                  bytes.substr(0, static_cast<std::size_t>(n)));
    }
}

TEST(Base64, second_codec_stops_at_the_first_character_outside_the_alphabet)
{
    char out[16];
    EXPECT_EQ(OS::Base64DecodeTo(out, "YWJj"), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(OS::Base64DecodeTo(out, "YWI="), 2);
    EXPECT_STREQ(out, "ab");
    // Decoding ends at the space. The two characters before it carry 12 bits, enough for one byte,
    // and the Jj behind is not used.
    EXPECT_EQ(OS::Base64DecodeTo(out, "YW Jj"), 1);
    EXPECT_EQ(OS::Base64DecodeTo(out, "YWJjZGVm", 4), 3) << "nothing behind the bound is read";
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(OS::Base64DecodeTo(out, "YWJj", 0), 0);
    // Padding isn't deducted: "YWI=" needs 4 like "YWJj", although it decodes to 2 bytes.
    EXPECT_EQ(OS::Base64DecodeLen("YWI="), 4);
    EXPECT_EQ(OS::Base64DecodeLen("YWJj"), 4);
    EXPECT_EQ(OS::Base64DecodeLen(""), 1);
    EXPECT_EQ(OS::Base64EncodeLen(3), 5);
    EXPECT_EQ(OS::Base64EncodeLen(0), 1);
}

TEST(Base64, long_texts_agree_with_an_independent_codec)
{
    // Long inputs take the block paths; mbed TLS's codec is the reference.
    std::string data;
    // 167 is odd, so the low byte runs through all 256 values before it repeats.
    for (int i = 0; i < 5000; ++i)
        data.push_back(static_cast<char>(i * 167 + 13));
    // The lengths sit just below, at and above 12, 16 and 48, where a block loop would hand over
    // to the code for the tail.
    for (std::size_t length : {0u, 1u, 11u, 12u, 13u, 15u, 16u, 17u, 47u, 48u, 49u, 100u, 4999u, 5000u}) {
        // Room for the padded text and the terminator that mbed TLS writes: for 5000 bytes it
        // needs 6669, and this gives 6674.
        std::vector<unsigned char> expected(length * 4 / 3 + 8);
        std::size_t written = 0;
        ASSERT_EQ(mbedtls_base64_encode(expected.data(), expected.size(), &written,
                                        reinterpret_cast<const unsigned char*>(data.data()), length),
                  0);
        const std::string text(reinterpret_cast<const char*>(expected.data()), written);
        std::vector<char> encoded(static_cast<std::size_t>(OS::Base64EncodeLen(static_cast<int>(length))));
        OS::Base64EncodeTo(encoded.data(), data.data(), static_cast<int>(length));
        EXPECT_EQ(std::string(encoded.data()), text) << length;
        std::vector<char> decoded(static_cast<std::size_t>(OS::Base64DecodeLen(text.c_str())));
        EXPECT_EQ(OS::Base64DecodeTo(decoded.data(), text.c_str()), static_cast<int>(length)) << length;
        EXPECT_EQ(std::string(decoded.data(), length), data.substr(0, length)) << length;
    }
}

TEST(Base64, long_text_stops_at_the_first_character_outside_the_alphabet_wherever_it_is)
{
    const std::string valid(200, 'Q');
    std::vector<char> out(200);
    for (std::size_t at = 0; at < 100; ++at) {
        for (const char stop : {'!', '=', '\x80', '\0'}) {
            std::string text = valid;
            // The stop may be a zero byte, so the length is passed explicitly below and not found
            // from the text.
            text[at] = stop;
            // Four characters give 3 bytes, and a rest of 2 or 3 gives 1 or 2. At 6 that is 3 + 1
            // = 4. At 5 it stays 3, because a single leftover character has only 6 bits.
            const int expected = static_cast<int>(at / 4 * 3 + (at % 4 == 0 ? 0 : at % 4 - 1));
            ASSERT_EQ(OS::Base64DecodeTo(out.data(), text.data(), static_cast<int>(text.size())), expected) << at;
            ASSERT_EQ(out[static_cast<std::size_t>(expected)], '\0');
        }
        ASSERT_EQ(OS::Base64DecodeTo(out.data(), valid.data(), static_cast<int>(at)),
                  static_cast<int>(at / 4 * 3 + (at % 4 == 0 ? 0 : at % 4 - 1)))
            << "the bound ends the run like a character outside it";
    }
}

TEST(MD5, rfc1321_test_suite)
{
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // 32 hex digits and the terminating zero.
        char hex[33];
        EXPECT_EQ(OS::MD5HexString(hex, c.text, static_cast<int>(std::strlen(c.text))), 0);
        EXPECT_STREQ(hex, c.digest) << c.text;
        // Length 0 means that the text is measured up to its zero byte, so the digest must be the
        // same as with the explicit length.
        EXPECT_EQ(OS::MD5HexString(hex, c.text, 0), 0);
        EXPECT_STREQ(hex, c.digest) << c.text;
        EXPECT_EQ(OS::MD5HexFile(hex, dir.write("f", c.text).c_str()), 0);
        EXPECT_STREQ(hex, c.digest) << c.text;
    }
    char hex[33];
    // A null pointer with length 0 is hashed as empty text.
    EXPECT_EQ(OS::MD5HexString(hex, nullptr, 0), 0);
    EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(OS::MD5HexString(hex, "abc\0def", 7), 0);  // bytes, not text, when n is given
    EXPECT_STRNE(hex, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5, file_is_hashed_in_binary_and_a_missing_file_gives_minus_one)
{
    TempDir dir;
    // The content holds zero, CR and LF bytes, which a read in text mode or up to the first zero
    // could change or cut.
    std::string content(5000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + (i % 3 == 0 ? '\r' : '\n'));
    char from_file[33], from_buffer[33];
    EXPECT_EQ(OS::MD5HexFile(from_file, dir.write("bin", content).c_str()), 0);
    OS::MD5HexString(from_buffer, content.data(), static_cast<int>(content.size()));
    EXPECT_STREQ(from_file, from_buffer);
    EXPECT_EQ(OS::MD5HexFile(from_file, (dir / "missing").c_str()), -1);
    // A failure clears the output, so the digest left from the call above can't be taken for the
    // missing file's.
    EXPECT_STREQ(from_file, "");
}

TEST(Tokens, same_text_and_time_give_the_same_token_and_the_kinds_differ)
{
    OS::SZString a, b, c, d;
    OS::MakeTokenAt(1, "user", 1611558307042ull, a);
    OS::MakeTokenAt(1, "user", 1611558307042ull, b);
    OS::MakeTokenAt(2, "user", 1611558307042ull, c);
    OS::MakeTokenAt(1, "user", 1611558307043ull, d);
    EXPECT_EQ(a.length(), 32u);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(a != d);

    OS::SZString now;
    // MakeToken2() returns the time it used. With that time, kind 2 of MakeTokenAt() can rebuild
    // the same token.
    const std::uint64_t ms = OS::MakeToken2("user", now);
    OS::SZString again;
    OS::MakeTokenAt(2, "user", ms, again);
    EXPECT_TRUE(now == again);

    ASSERT_EQ(OS::SetTokenSalt(1, "another salt!!"), 0);
    OS::SZString salted;
    OS::MakeTokenAt(1, "user", 1611558307042ull, salted);
    EXPECT_TRUE(salted != a);
    // A null salt brings back the initial one, as the token equal to a shows. Without this, later
    // kind 1 tokens in the process would differ.
    OS::SetTokenSalt(1, nullptr);
    OS::MakeTokenAt(1, "user", 1611558307042ull, salted);
    EXPECT_TRUE(salted == a);
    EXPECT_EQ(OS::SetTokenSalt(3, "x"), -1);

    // Text far longer than usual still gives a token of 32 characters.
    const std::string long_text(400, 'z');
    OS::SZString cut;
    OS::MakeTokenAt(1, long_text.c_str(), 1, cut);
    EXPECT_EQ(cut.length(), 32u);
}
