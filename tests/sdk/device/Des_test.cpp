/*
 * Checks the DES routines through their raw-pointer interface by comparing results with one
 * another rather than with fixed ciphertexts. Two string helpers expect each call to succeed, so
 * the case that needs refusals or a partial block calls the library directly. Key length selects
 * single or triple DES, and data is handled in 8-byte blocks.
 */
#include "device/Des.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// The input must be whole 8-byte blocks: out is only as long as in, while the cipher rounds a
// partial block up and would write past it.
std::string Encrypt(const std::string& in, const std::string& key)
{
    std::string out(in.size(), '\0');
    EXPECT_TRUE(ULVR_LIB::DesEncrypt(out.data(), in.data(), static_cast<long>(in.size()), key.data(),
                                     static_cast<int>(key.size())));
    return out;
}

std::string Decrypt(const std::string& in, const std::string& key)
{
    std::string out(in.size(), '\0');
    EXPECT_TRUE(ULVR_LIB::DesDecrypt(out.data(), in.data(), static_cast<long>(in.size()), key.data(),
                                     static_cast<int>(key.size())));
    return out;
}

TEST(Des, decrypt_undoes_encrypt_for_single_and_triple_keys)
{
    // The explicit length 8 keeps the bytes after the leading \x00, which would otherwise end the
    // literal at once; 16 + 8 bytes make three blocks.
    const std::string plain = "sixteen byte txt" + std::string("\x00\xff\x80\x01\x7f\x10\x20\x30", 8);
    for (int keyLength = 1; keyLength <= 20; ++keyLength) {
        std::string key;
        // Values wrap past 0xFF (the 14th is 0x10A, cut to 0x0A), yet no key byte is zero and no
        // two are equal.
        for (int i = 0; i < keyLength; ++i)
            key += static_cast<char>(0x13 * (i + 1));
        const std::string cipher = Encrypt(plain, key);
        EXPECT_NE(cipher, plain) << keyLength;
        EXPECT_EQ(Decrypt(cipher, key), plain) << keyLength;
    }
}

TEST(Des, key_length_chooses_single_or_triple)
{
    const std::string plain = "8 bytes!";
    const std::string eight = "K1K1K1K1";
    EXPECT_EQ(Encrypt(plain, eight), Encrypt(plain, eight + std::string(0, '\0')));
    EXPECT_NE(Encrypt(plain, eight), Encrypt(plain, eight + std::string(8, '\0'))) << "16 bytes: triple DES";
    EXPECT_EQ(Encrypt(plain, eight + "Z"), Encrypt(plain, eight + "Z" + std::string(7, '\0')))
        << "a ninth byte is a second key padded with zeros";
    EXPECT_EQ(Encrypt(plain, eight + "abcdefgh"), Encrypt(plain, eight + "abcdefgh" + "ignored"))
        << "bytes past 16 are not read";
}

TEST(Des, length_is_rounded_up_to_whole_blocks)
{
    // Length 1 still encrypts all of "abcdefgh", so the input must be readable up to the rounded
    // length.
    char in[16] = "abcdefgh";
    char out[16];
    std::fill(out, out + 16, '#');
    ASSERT_TRUE(ULVR_LIB::DesEncrypt(out, in, 1, "key", 3));
    EXPECT_EQ(std::string(out + 8, 8), std::string(8, '#')) << "one block, nothing beyond";
    EXPECT_EQ(std::string(out, 8), Encrypt(std::string(in, 8), "key"));

    // Filled again so that the last check shows that none of the five refused calls wrote output.
    std::fill(out, out + 16, '#');
    EXPECT_FALSE(ULVR_LIB::DesEncrypt(out, in, 0, "key", 3));
    EXPECT_FALSE(ULVR_LIB::DesDecrypt(out, in, -8, "key", 3));
    EXPECT_FALSE(ULVR_LIB::DesEncrypt(nullptr, in, 8, "key", 3));
    EXPECT_FALSE(ULVR_LIB::DesEncrypt(out, nullptr, 8, "key", 3));
    EXPECT_FALSE(ULVR_LIB::DesEncrypt(out, in, 8, nullptr, 3));
    EXPECT_EQ(std::string(out, 16), std::string(16, '#'));
}

TEST(Des, two_threads_at_once_give_the_same_results)
{
    const std::string plain(64, 'p');
    const std::string expected = Encrypt(plain, "sharedkey1234567");
    // Sized before the threads start, so each writes its own element without a lock. A thread that
    // meets a wrong result leaves its element empty, which fails the comparison after the joins.
    std::vector<std::string> results(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                std::string out(plain.size(), '\0');
                ULVR_LIB::DesEncrypt(out.data(), plain.data(), 64, "sharedkey1234567", 16);
                if (out != expected)
                    return;
            }
            results[t] = expected;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(results[1], expected);
}

}  // namespace
