/*
 * Converts between bytes and Base64 text. Encoding goes through Encode, which takes whole SSSE3
 * blocks where the processor has them and leaves the rest and the padding to a scalar loop.
 * Decoding has two separate paths: Base64DecodeRaw masks whatever characters it meets, while the
 * Base64DecodeTo pair stops at the first character outside the alphabet and can start with AVX2
 * blocks. Vector code hands over at an index that ends a whole group, so no bits are carried
 * across. Nothing shared changes once the table and the processor checks are set up.
 */
#include "base/Base64.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace OS {

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Positions in the 65-character alphabet ("=" is 64); -1 outside it.
struct DecodeTable {
    // Signed, so that -1 can mark a foreign character. "=" gets 64, which the length scans reject
    // with their "< 64" test and which Base64DecodeRaw masks to 0.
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
    // The cast matters where char is signed: a byte above 127 would otherwise become a negative
    // index.
    return table.value[static_cast<unsigned char>(c)];
}

// The largest input whose encoding length still fits an int.
constexpr int max_encodable = 0x7FFFFFFF / 4 * 3 - 3;

int EncodedLength(int n)
{
    // Rounds up to whole groups without counting the NUL: 4 bytes give 6 / 3 * 4 = 8 characters.
    // At max_encodable (1610612730) it gives 2147483640, so the callers' + 1 still fits.
    return (n + 2) / 3 * 4;
}

#if defined(__x86_64__)
// Whole blocks with SSSE3: 12 bytes become 16 characters (16 bytes are read, so only while 16
// remain). Returns how many input bytes were encoded.
__attribute__((target("ssse3"))) int EncodeBlocks(char* out, const unsigned char* in, int n)
{
    int i = 0;
    // The load reads 16 bytes but only 12 are used. With n = 40 the blocks start at 0, 12 and 24;
    // 36 is returned and the scalar loop encodes the last 4 bytes.
    for (; i + 16 <= n; i += 12) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Each 32-bit lane gets its three bytes as b1 b0 b2 b1, so that the four 6-bit fields can
        // be moved into the lane's four bytes by two multiplications.
        v = _mm_shuffle_epi8(v, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
        // The high half of each 16-bit product acts as a right shift: the first field moves down
        // by 10 into byte 0, the third by 6 into byte 2. For "Man" (4D 61 6E) these are 19 and 5.
        const __m128i high = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        // The low half acts as a left shift: the second field moves up by 4 into byte 1, the
        // fourth by 8 into byte 3. For "Man" these are 22 and 46; they share no bits with the
        // other two, so an OR joins all four.
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        const __m128i indices = _mm_or_si128(high, low);
        // 0..25 -> 13, 26..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12: the offset to add.
        __m128i select = _mm_subs_epu8(indices, _mm_set1_epi8(51));
        select = _mm_or_si128(select, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), indices), _mm_set1_epi8(13)));
        // Indexed by select, each entry is the distance from a value to its character. Value 19
        // selects entry 13, 'A', and 65 + 19 is 'T'.
        const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                              '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
        const __m128i text = _mm_add_epi8(_mm_shuffle_epi8(offsets, select), indices);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 3 * 4), text);
    }
    return i;
}

// Bytes of c from first to last (signed compares: bytes above 127 are never within).
__attribute__((target("avx2"), always_inline)) inline __m256i Within(__m256i c, char first, char last)
{
    // The compare is strictly greater-than, so both bounds are widened by one to make the range
    // inclusive.
    return _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(static_cast<char>(first - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(last + 1)), c));
}

// Whole blocks with AVX2 (the range tests of ValueOf's table): 32 alphabet characters become 24
// bytes. Stops before the first block holding any other character. Returns how many characters
// were decoded.
__attribute__((target("avx2"))) int DecodeBlocksAvx2(unsigned char* out, const char* text, int n)
{
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i upper = Within(c, 'A', 'Z');
        const __m256i lower = Within(c, 'a', 'z');
        const __m256i digit = Within(c, '0', '9');
        const __m256i plus = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('+'));
        const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
        const __m256i valid =
            _mm256_or_si256(_mm256_or_si256(upper, lower), _mm256_or_si256(digit, _mm256_or_si256(plus, slash)));
        // One foreign byte rejects the whole block. The scalar scan in Base64DecodeTo then starts
        // at this block and finds the exact character where the run ends.
        if (_mm256_movemask_epi8(valid) != -1)
            break;
        // A valid byte matches just one class, so the OR keeps a single offset: 'A' (65) - 65 = 0,
        // 'a' (97) - 71 = 26, '0' (48) + 4 = 52, '+' (43) + 19 = 62, '/' (47) + 16 = 63.
        const __m256i shift =
            _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi8(-65)),
                                            _mm256_and_si256(lower, _mm256_set1_epi8(-71))),
                            _mm256_or_si256(_mm256_and_si256(digit, _mm256_set1_epi8(4)),
                                            _mm256_or_si256(_mm256_and_si256(plus, _mm256_set1_epi8(19)),
                                                            _mm256_and_si256(slash, _mm256_set1_epi8(16)))));
        const __m256i values = _mm256_add_epi8(c, shift);
        // Pairs of 6-bit values into 12 bits, pairs of those into 24, then the three bytes of each
        // 32-bit lane in order, twelve per 128-bit half.
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        // For "TWFu" (19, 22, 5, 46) the step before gives 19 * 64 + 22 = 1238 and 5 * 64 + 46 =
        // 366; this one gives 1238 * 4096 + 366 = 0x4D616E. The shuffle then reverses the
        // little-endian bytes into 4D 61 6E.
        const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes =
            _mm256_shuffle_epi8(words,
                                _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                                 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        // Going through a local block keeps the writes to exactly 24 bytes. Storing the vector
        // directly would also put the zero filler of both halves into out.
        alignas(32) unsigned char block[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(block), bytes);
        std::memcpy(out + i / 4 * 3, block, 12);
        std::memcpy(out + i / 4 * 3 + 12, block + 16, 12);
    }
    return i;
}

bool HaveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

bool HaveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// out must have room for EncodedLength(n) + 1 characters, as the NUL is written too. With n = 0
// the input is not read, so in may then be null.
void Encode(char* out, const unsigned char* in, int n)
{
    char* p = out;
    int i = 0;
#if defined(__x86_64__)
    if (HaveSsse3()) {
        i = EncodeBlocks(out, in, n);
        p += i / 3 * 4;
    }
#endif
    for (; i + 2 < n; i += 3) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *p++ = alphabet[(v >> 18) & 63];
        *p++ = alphabet[(v >> 12) & 63];
        *p++ = alphabet[(v >> 6) & 63];
        *p++ = alphabet[v & 63];
    }
    // One byte left gives two characters and "==", two bytes give three and "=". The single byte
    // 'M' becomes 4D0000, hence 19 and 16: "TQ==". The second byte is read only if it exists.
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
    // Unusable input is encoded as nothing, which yields an empty string; null is kept for too
    // much input or no memory.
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
    // Looks at no more than the last three characters, so padding is 0 to 3 and count cannot
    // become negative.
    for (int i = n - 1; i >= 0 && i >= n - 3; --i)
        if (text[i] == '=')
            ++padding;
    const int reported = n / 4 * 3 + (padding <= 1 ? 4 : padding == 2 ? 3 : 2);
    // The loop writes at most n / 4 * 3 + 3 bytes, which is at most one more than reported. The 16
    // extra zeroed bytes take that up and leave the data terminated.
    char* out = new (std::nothrow) char[static_cast<std::size_t>(reported) + 16]();
    if (!out) {
        std::printf("No enough memory.\n");
        return nullptr;
    }
    const int count = n - padding;
    auto* p = reinterpret_cast<unsigned char*>(out);
    for (int i = 0; i < count; i += 4) {
        const int group = count - i < 4 ? count - i : 4;
        // Missing characters of a short last group count as zero bits. The mask turns a "=" inside
        // the text into 0 and any other foreign character into 63 instead of stopping.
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
    // A null text is encoded like an empty one.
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
    // The result includes the NUL: 5 bytes need 7 / 3 * 4 + 1 = 9. Refusing larger n keeps the
    // arithmetic within int.
    if (n < 0 || n > max_encodable)
        return -1;
    return (n + 2) / 3 * 4 + 1;
}

int Base64EncodeTo(char* out, const void* data, int n)
{
    if (!out)
        return 0;
    // Unusable or oversized input still leaves a valid empty string in out, and the return value
    // is then 1. The caller provides Base64EncodeLen(n) characters.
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
    // An upper bound that rounds a partial group up: "TWE=" has k = 3 and gives 4, while
    // Base64DecodeTo writes 2 bytes and the NUL.
    return (k + 3) / 4 * 3 + 1;
}

int Base64DecodeTo(char* out, const char* text)
{
    const std::size_t length = text ? std::strlen(text) : 0;
    return Base64DecodeTo(out, text, length < INT_MAX ? static_cast<int>(length) : INT_MAX);
}

int Base64DecodeTo(char* out, const char* text, int n)
{
    if (!out)
        return 0;
    auto* p = reinterpret_cast<unsigned char*>(out);
    int start = 0;
#if defined(__x86_64__)
    if (text && HaveAvx2())
        start = DecodeBlocksAvx2(p, text, n);
#endif
    // start is a multiple of 32 characters, so the remaining groups keep their alignment and
    // written can begin at start / 4 * 3.
    int k = start;
    while (text && k < n && text[k] && ValueOf(text[k]) >= 0 && ValueOf(text[k]) < 64)
        ++k;
    int written = start / 4 * 3;
    for (int i = start; i < k; i += 4) {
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
