/*
 * Folds the MD5 digest of a password into eight base-62 characters and wipes the digest before
 * returning.
 */
#include "device/PasswordHash.h"

#include "base/MD5.h"
#include "base/WipeSecret.h"

#include <cstring>

namespace ULVR_LIB {

void EncryptPasswordMD5(char* out, const char* password)
{
    if (!password)
        password = "";
    unsigned char digest[16];
    OS::MD5Digest(digest, password, static_cast<int>(std::strlen(password)));
    for (int i = 0; i < 8; ++i) {
        // Each byte pair gives one character: bytes 200 and 100 sum to 300, 300 % 62 is 52,
        // written as 'q'.
        const int v = (digest[2 * i] + digest[2 * i + 1]) % 62;
        out[i] = static_cast<char>(v < 10 ? '0' + v : v < 36 ? 'A' + (v - 10) : 'a' + (v - 36));
    }
    out[8] = '\0';
    XBASIC::WipeSecret(digest, sizeof digest);
}

void HashLoginPassword(const char* password, char* out, char* encryptType)
{
    std::memset(out, 0, 512);
    EncryptPasswordMD5(out, password);
    std::memcpy(encryptType, "MD5", 4);
}

}  // namespace ULVR_LIB
