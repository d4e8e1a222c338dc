/*
 * Pins the eight-character password hash to one known answer, then checks its length and alphabet
 * over many inputs and its placement in the login form.
 */
#include "device/PasswordHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

bool InAlphabet(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

TEST(PasswordHash, known_answer_and_null_password)
{
    char hash[9];
    ULVR_LIB::EncryptPasswordMD5(hash, "abc");
    EXPECT_STREQ(hash, "LkM7s2Ht");
    char empty[9];
    // An empty password gives the reference value that null must match.
    ULVR_LIB::EncryptPasswordMD5(empty, "");
    ULVR_LIB::EncryptPasswordMD5(hash, nullptr);
    EXPECT_STREQ(hash, empty);
}

TEST(PasswordHash, always_eight_characters_of_the_alphabet)
{
    std::string password;
    for (int i = 0; i < 300; ++i) {
        // The remainder plus one stays within 1 to 255, so no NUL cuts the growing password short:
        // i = 7 gives 259 % 255 + 1 = 5.
        password += static_cast<char>(1 + (i * 37) % 255);
        char hash[9];
        std::memset(hash, 'x', sizeof hash);
        ULVR_LIB::EncryptPasswordMD5(hash, password.c_str());
        ASSERT_EQ(std::strlen(hash), 8u);
        for (int k = 0; k < 8; ++k)
            ASSERT_TRUE(InAlphabet(hash[k])) << hash;
    }
}

TEST(PasswordHash, login_form_fills_512_bytes_and_names_md5)
{
    char out[512];
    std::memset(out, 'x', sizeof out);
    char type[4];
    ULVR_LIB::HashLoginPassword("abc", out, type);
    EXPECT_STREQ(out, "LkM7s2Ht");
    for (std::size_t i = 9; i < sizeof out; ++i)
        ASSERT_EQ(out[i], 0);
    EXPECT_STREQ(type, "MD5");
}

}  // namespace
