#include "base/Base64.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace OS {

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Positions in the 65-character alphabet ("=" is 64); -1 outside it.
struct DecodeTable {
    signed char value[256];
    DecodeTable()
    {
        std::memset(value, -1, sizeof value);
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        value[static_cast<unsigned char>('=')] = 64;
    }
};

const DecodeTable table;

int ValueOf(char c)
{
    return table.value[static_cast<unsigned char>(c)];
}

// The largest input whose encoding length still fits an int.
constexpr int max_encodable = 0x7FFFFFFF / 4 * 3 - 3;

int EncodedLength(int n)
{
    return (n + 2) / 3 * 4;
}

void Encode(char* out, const unsigned char* in, int n)
{
    char* p = out;
    int i = 0;
    for (; i + 2 < n; i += 3) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *p++ = alphabet[(v >> 18) & 63];
        *p++ = alphabet[(v >> 12) & 63];
        *p++ = alphabet[(v >> 6) & 63];
        *p++ = alphabet[v & 63];
    }
    if (i < n) {
        const unsigned v = (in[i] << 16) | (i + 1 < n ? in[i + 1] << 8 : 0);
        *p++ = alphabet[(v >> 18) & 63];
        *p++ = alphabet[(v >> 12) & 63];
        *p++ = i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
        *p++ = '=';
    }
    *p = '\0';
}

}  // namespace

char* Base64EncodeRaw(const void* data, int n)
{
    if (n < 0 || (!data && n > 0))
        n = 0;
    if (n > max_encodable) {
        std::printf("No enough memory.\n");
        return nullptr;
    }
    char* out = new (std::nothrow) char[static_cast<std::size_t>(EncodedLength(n)) + 1]();
    if (!out) {
        std::printf("No enough memory.\n");
        return nullptr;
    }
    Encode(out, static_cast<const unsigned char*>(data), n);
    return out;
}

char* Base64DecodeRaw(const char* text, int n, int* size)
{
    if (!text || n <= 0)
        return nullptr;
    int padding = 0;
    for (int i = n - 1; i >= 0 && i >= n - 3; --i)
        if (text[i] == '=')
            ++padding;
    const int reported = n / 4 * 3 + (padding <= 1 ? 4 : padding == 2 ? 3 : 2);
    char* out = new (std::nothrow) char[static_cast<std::size_t>(reported) + 16]();
    if (!out) {
        std::printf("No enough memory.\n");
        return nullptr;
    }
    const int count = n - padding;
    auto* p = reinterpret_cast<unsigned char*>(out);
    for (int i = 0; i < count; i += 4) {
        const int group = count - i < 4 ? count - i : 4;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k)
            v = (v << 6) | (k < group ? static_cast<unsigned>(ValueOf(text[i + k])) & 63u : 0u);
        // A full group gives 3 bytes, a last group of 3 or 2 characters 3 or 2, of 1 character 1.
        const int bytes = group == 4 ? 3 : group == 3 ? 3 : group == 2 ? 2 : 1;
        const unsigned char decoded[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                          static_cast<unsigned char>(v)};
        for (int b = 0; b < bytes; ++b)
            *p++ = decoded[b];
    }
    if (size)
        *size = reported;
    return out;
}

const char* Base64Encode(const void* data, int n, SZString& out)
{
    char* text = Base64EncodeRaw(data, n);
    if (!text)
        return out.SetValue("");
    out.PointToStr(text);
    return out.c_str();
}

const char* Base64EncodeStr(const char* text, SZString& out)
{
    return Base64Encode(text, text ? static_cast<int>(std::strlen(text)) : 0, out);
}

char* Base64Decode(const char* text, int n, XData& out)
{
    int size = 0;
    char* data = Base64DecodeRaw(text, n, &size);
    out.SetData(data, data ? size : 0, 0);
    return out.Data();
}

char* Base64DecodeBuf(const char* text, int n)
{
    return Base64DecodeRaw(text, n, nullptr);
}

int Base64EncodeLen(int n)
{
    if (n < 0 || n > max_encodable)
        return -1;
    return (n + 2) / 3 * 4 + 1;
}

int Base64EncodeTo(char* out, const void* data, int n)
{
    if (!out)
        return 0;
    if (n < 0 || (!data && n > 0) || n > max_encodable)
        n = 0;
    Encode(out, static_cast<const unsigned char*>(data), n);
    return EncodedLength(n) + 1;
}

int Base64DecodeLen(const char* text)
{
    int k = 0;
    while (text && text[k] && ValueOf(text[k]) >= 0 && ValueOf(text[k]) < 64)
        ++k;
    return (k + 3) / 4 * 3 + 1;
}

int Base64DecodeTo(char* out, const char* text)
{
    return Base64DecodeTo(out, text, INT_MAX);
}

int Base64DecodeTo(char* out, const char* text, int n)
{
    if (!out)
        return 0;
    int k = 0;
    while (text && k < n && text[k] && ValueOf(text[k]) >= 0 && ValueOf(text[k]) < 64)
        ++k;
    auto* p = reinterpret_cast<unsigned char*>(out);
    int written = 0;
    for (int i = 0; i < k; i += 4) {
        const int group = k - i < 4 ? k - i : 4;
        unsigned v = 0;
        for (int j = 0; j < 4; ++j)
            v = (v << 6) | (j < group ? static_cast<unsigned>(ValueOf(text[i + j])) : 0u);
        // Only whole bytes: 4 characters give 3, 3 give 2, 2 give 1, a lone one none.
        const int bytes = group - 1;
        const unsigned char decoded[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                          static_cast<unsigned char>(v)};
        for (int b = 0; b < bytes; ++b)
            p[written++] = decoded[b];
    }
    out[written] = '\0';
    return written;
}

}  // namespace OS
