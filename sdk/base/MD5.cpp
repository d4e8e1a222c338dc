/*
 * Computes MD5 digests with mbedtls and builds request tokens from them. A token joins a salt, a
 * time and a text, shuffles the characters in a fixed way and hashes the result as hex. The two
 * salts are shared by the whole process and guarded by one lock, so replacing one affects the
 * tokens made afterwards.
 */
#include "base/MD5.h"

#include "base/Lock.h"
#include "base/OSUtils.h"

#include "platform/sys/files.h"

#include <mbedtls/md5.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace OS {

namespace {

void ToHex(char* out, const unsigned char digest[16])
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // The high half of the byte comes first: 0x3a gives '3', then 'a'.
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[32] = '\0';
}

const char default_salt1[] = "UlvarTkn#Salt1";  // 14 characters
const char default_salt2[] = "UlvarTkn#Salt2.v";  // 16 characters

struct TokenSalts {
    XBASIC::CLock lock;
    std::string salt[2] = {default_salt1, default_salt2};
};

// Never destroyed: SDK threads may make tokens while the process exits.
TokenSalts& Salts()
{
    static auto* salts = new TokenSalts();
    return *salts;
}

// Each position swaps with the one step places further round the text, so the order depends only
// on the length and the step.
void Rearrange(char* text, int length, int step)
{
    if (length < 2)
        return;
    for (int i = 0; i < length; ++i) {
        // For length 5 and step 3, j runs through 3, 1, 4, 2, 0, which turns "abcde" into "cbaed".
        // Swaps build on earlier swaps, so a checker must repeat them in the same order.
        const int j = (i * step + step) % length;
        const char c = text[i];
        text[i] = text[j];
        text[j] = c;
    }
}

}  // namespace

void MD5Digest(unsigned char out[16], const void* data, int n)
{
    mbedtls_md5_ret(static_cast<const unsigned char*>(data), data && n > 0 ? static_cast<std::size_t>(n) : 0, out);
}

int MD5HexString(char* out, const char* data, int n)
{
    if (!data)
        data = "";
    unsigned char digest[16];
    // A count of 0 means "up to the NUL", so binary data must come with its real length.
    MD5Digest(digest, data, n > 0 ? n : static_cast<int>(std::strlen(data)));
    ToHex(out, digest);
    return 0;
}

int MD5HexFile(char* out, const char* path)
{
    out[0] = '\0';
    // A FIFO or a device (/dev/zero never ends) is refused like a file that cannot be opened.
    FILE* file = sys::open_regular_file(path);
    if (!file)
        return -1;
    mbedtls_md5_context ctx;
    mbedtls_md5_init(&ctx);
    mbedtls_md5_starts_ret(&ctx);
    unsigned char block[1024];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        mbedtls_md5_update_ret(&ctx, block, n);
    std::fclose(file);
    unsigned char digest[16];
    mbedtls_md5_finish_ret(&ctx, digest);
    mbedtls_md5_free(&ctx);
    ToHex(out, digest);
    return 0;
}

void MakeTokenAt(int kind, const char* text, std::uint64_t ms, SZString& out)
{
    std::string salt;
    {
        // The salt is copied under the lock, so SetTokenSalt may replace it while the token is
        // being made.
        XBASIC::CAutoLock hold(&Salts().lock);
        salt = Salts().salt[kind == 2 ? 1 : 0];
    }
    char buffer[256];
    // At most 255 characters are kept, and the text, being last, is cut first: a 14-character salt
    // and a 13-digit time leave room for 228.
    std::snprintf(buffer, sizeof buffer, "%s%llu%s", salt.c_str(), static_cast<unsigned long long>(ms),
                  text ? text : "");
    Rearrange(buffer, static_cast<int>(std::strlen(buffer)), kind == 2 ? 5 : 3);
    char hex[33];
    MD5HexString(hex, buffer, 0);
    out = hex;
}

std::uint64_t MakeToken(const char* text, SZString& out)
{
    const std::uint64_t ms = GetCurrentTimeMs();
    MakeTokenAt(1, text, ms, out);
    return ms;
}

std::uint64_t MakeToken2(const char* text, SZString& out)
{
    const std::uint64_t ms = GetCurrentTimeMs();
    MakeTokenAt(2, text, ms, out);
    return ms;
}

int SetTokenSalt(int kind, const char* salt)
{
    if (kind != 1 && kind != 2)
        return -1;
    XBASIC::CAutoLock hold(&Salts().lock);
    Salts().salt[kind - 1] = salt ? salt : kind == 1 ? default_salt1 : default_salt2;
    return 0;
}

}  // namespace OS
