/*
 * Reads and writes the small text that ties a build number to an Ed25519 signature, and checks
 * that signature with OpenSSL. parse_file accepts one spelling per record, the one file_text
 * produces, so the two must change together. verify rebuilds the signed bytes through
 * signed_message, which has to match the signing side byte for byte. Failures come back as an
 * empty optional or false, without a reason.
 */
#include "platform/updater/signature_file.h"

#include <openssl/evp.h>

#include <memory>

namespace update_signature {

namespace {

// Indexed by six-bit value; sextet is the inverse and must keep the same order.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// 64 bytes are 21 groups of three and one byte more: 86 characters and "==". The last
// character carries two bits of that byte and four that must be zero.
bool decode_signature(const unsigned char* text, std::array<unsigned char, signature_size>& out)
{
    // Reads 88 characters without a length of its own; parse_file has checked that they are there.
    if (text[86] != '=' || text[87] != '=')
        return false;
    int values[86];
    for (int i = 0; i < 86; ++i)
        if ((values[i] = sextet(text[i])) < 0)
            return false;
    // Only A, Q, g and w (0, 16, 32, 48) pass as the last character. Without this check, 16
    // different texts would decode to the same signature.
    if ((values[85] & 0x0f) != 0)
        return false;
    for (int group = 0; group < 21; ++group) {
        const int* v = values + 4 * group;
        const unsigned bits = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        out[std::size_t(3 * group)] = static_cast<unsigned char>(bits >> 16);
        out[std::size_t(3 * group + 1)] = static_cast<unsigned char>(bits >> 8);
        out[std::size_t(3 * group + 2)] = static_cast<unsigned char>(bits);
    }
    // The 21 groups used values 0 to 83 and filled bytes 0 to 62. The last byte joins six bits and
    // two: "/w" is 63 and 48, giving 252 | 3 = 255.
    out[63] = static_cast<unsigned char>(values[84] << 2 | values[85] >> 4);
    return true;
}

}  // namespace

std::optional<record> parse_file(const unsigned char* data, std::size_t size)
{
    if (!data || size > max_file_size)
        return std::nullopt;
    std::size_t at = 0;
    std::uint64_t build = 0;
    // Ten digits are enough for max_build, and 64 bits hold any ten-digit number without overflow.
    // An eleventh digit stops the loop and then fails the line feed test.
    while (at < size && data[at] >= '0' && data[at] <= '9' && at < 10) {
        build = build * 10 + (data[at] - '0');
        ++at;
    }
    // Refusing a leading zero also rules out build 0.
    if (at == 0 || data[0] == '0' || build > max_build || at >= size || data[at] != '\n')
        return std::nullopt;
    ++at;
    // at is at most size here, so the subtraction cannot wrap; exactly 88 characters and the final
    // line feed may remain.
    if (size - at != base64_size + 1 || data[size - 1] != '\n')
        return std::nullopt;
    record result;
    result.build = std::uint32_t(build);
    if (!decode_signature(data + at, result.signature))
        return std::nullopt;
    return result;
}

std::string file_text(const record& signed_build)
{
    std::string text = std::to_string(signed_build.build) + '\n';
    const auto& s = signed_build.signature;
    // Stops after byte 62; byte 63 has no full group and is written below as two characters and
    // padding.
    for (std::size_t i = 0; i + 2 < signature_size; i += 3) {
        const unsigned bits = unsigned(s[i]) << 16 | unsigned(s[i + 1]) << 8 | unsigned(s[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            text += alphabet[(bits >> shift) & 0x3f];
    }
    text += alphabet[s[63] >> 2];
    text += alphabet[(s[63] & 0x03) << 4];
    text += "==\n";
    return text;
}

std::vector<unsigned char> signed_message(std::uint32_t build, const unsigned char* file, std::size_t size)
{
    std::vector<unsigned char> message;
    message.reserve(4 + size);
    // Lowest byte first, whatever the machine's byte order: build 258 gives 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        message.push_back(static_cast<unsigned char>((build >> shift) & 0xff));
    if (size > 0)
        message.insert(message.end(), file, file + size);
    return message;
}

bool verify(const record& signed_build, const unsigned char* file, std::size_t size, const unsigned char* key)
{
    // A null file is accepted only with size 0; the message is then just the four bytes of the
    // number.
    if (!key || (!file && size > 0))
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, key_size), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL refuses a
    // separate digest for it.
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Ed25519 signs the whole message in one pass; there is no streaming form.
    const std::vector<unsigned char> message = signed_message(signed_build.build, file, size);
    // Only 1 means a valid signature. Errors can return negative values, which a plain truth test
    // would take for success.
    return EVP_DigestVerify(context.get(), signed_build.signature.data(), signature_size, message.data(),
                            message.size()) == 1;
}

}  // namespace update_signature
