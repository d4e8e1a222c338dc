/*
 * Tests the MD5 routines and the eight-character password hash built on them. Digests are compared
 * as hex text, partly with fixed values and partly with Qt's own MD5, which serves as an
 * independent reference. The incremental interface must be called in the order init, any number of
 * updates, final, and has to give the same digest as one call over the whole input.
 */
#include "device/netip/md5.h"

#include <QCryptographicHash>
#include <QByteArray>
#include <cctype>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string hex_digest(const std::string& input)
{
    unsigned char d[16];
    md5_digest(d, reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size()));
    return QByteArray(reinterpret_cast<const char*>(d), 16).toHex().toStdString();
}

std::string reference_digest(const std::string& input)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(input), QCryptographicHash::Md5).toHex().toStdString();
}

// make_password_hash writes eight characters and no terminator, so the ninth zero byte is what
// ends the string on return.
std::string password_hash(const std::string& text)
{
    char out[9] = {};
    make_password_hash(out, text.c_str());
    return out;
}

}  // namespace

TEST(md5, gives_the_rfc1321_test_suite_values)
{
    // The 62-character input fits one 64-byte block but leaves no room for MD5's padding and
    // length, so it needs a second block.
    const struct {
        const char* input;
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
    for (const auto& c : cases)
        EXPECT_EQ(hex_digest(c.input), c.digest) << "input: " << c.input;
}

TEST(md5, agrees_with_a_reference_at_every_length_around_the_block_boundaries)
{
    for (int length = 0; length <= 200; ++length) {
        std::string input(static_cast<size_t>(length), '\0');
        // The odd step of 37 keeps byte values from repeating within 200 positions, so misplaced
        // bytes change the digest. For length 10 and i = 3 the byte is 111 + 10 = 121.
        for (int i = 0; i < length; ++i)
            input[static_cast<size_t>(i)] = static_cast<char>((i * 37 + length) & 0xFF);
        EXPECT_EQ(hex_digest(input), reference_digest(input)) << "length " << length;
    }
}

TEST(md5, incremental_updates_match_a_single_digest)
{
    const std::string input(1000, 'x');
    for (unsigned split : {1u, 55u, 56u, 63u, 64u, 65u, 127u}) {
        md5_context ctx;
        md5_init(ctx);
        for (size_t pos = 0; pos < input.size(); pos += split) {
            // The last chunk may be shorter: with a split of 65, fifteen full chunks cover 975
            // bytes and 25 remain.
            const unsigned n = static_cast<unsigned>(std::min<size_t>(split, input.size() - pos));
            md5_update(ctx, reinterpret_cast<const unsigned char*>(input.data() + pos), n);
        }
        unsigned char d[16];
        md5_final(d, ctx);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(d), 16).toHex().toStdString(), reference_digest(input))
            << "chunks of " << split;
        const md5_context zero{};
        EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0) << "final must wipe the context";
    }
}

TEST(password_hash, maps_digest_byte_pairs_modulo_62_onto_alphanumerics)
{
    // Worked out from the digest of "" (d4 1d 8c d9 8f 00 b2 04 e9 80 09 98 ec f8 42 7e).
    EXPECT_EQ(password_hash(""), "tlJwpbo6");
    // The inputs include one longer than many blocks and one with non-ASCII bytes.
    for (const std::string& text :
         {std::string("admin"), std::string(1, 'p'), std::string(5000, 'z'), std::string("пароль")}) {
        const std::string h = password_hash(text);
        ASSERT_EQ(h.size(), 8u) << text;
        for (char c : h)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << text;
    }
}

TEST(password_hash, writes_no_terminator_beyond_eight_characters)
{
    // The '#' fill makes a write to the ninth byte visible; callers have to add their own
    // terminator.
    char out[12];
    std::memset(out, '#', sizeof out);
    make_password_hash(out, "admin");
    EXPECT_EQ(out[8], '#');
}
