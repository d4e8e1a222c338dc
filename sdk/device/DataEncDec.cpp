#include "device/DataEncDec.h"

#include "base/Base64.h"
#include "base/WipeSecret.h"
#include "base/XLog.h"
#include "device/NetIPHead.h"
#include "strings/StrUtils.h"
#include "json/UlvJson.h"

#include <mbedtls/aes.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace ULVR_LIB {

namespace {

constexpr const char* kDataEncDecLogSource = "Server/UlvarSDK/DevProtocol/ProtocolNetIP";
constexpr const char* kDataEncDecLogTag = "SDK_LOG";
constexpr int kBlock = 16;
// Devices use 1024-bit keys with the exponent 65537; larger keys are taken up to 4096 bits and
// exponents up to 65537. Beyond either a key from a device would only make each login slow (a public
// operation costs in proportion to the exponent's bits).
constexpr std::size_t kMaxRsaModulusBits = 4096;
constexpr int kMaxRsaExponent = 65537;

// The size and exponent rule for a device's key; the key is read and well-formed.
bool AcceptableRsaKey(const mbedtls_mpi& modulus, const mbedtls_mpi& exponent)
{
    return mbedtls_mpi_bitlen(&modulus) <= kMaxRsaModulusBits && mbedtls_mpi_cmp_int(&exponent, 3) >= 0 &&
        mbedtls_mpi_cmp_int(&exponent, kMaxRsaExponent) <= 0 && mbedtls_mpi_get_bit(&exponent, 0) == 1;
}

int RoundUpToBlock(int n)
{
    return (n + kBlock - 1) / kBlock * kBlock;
}

// AES-128-CBC over a stream cut into pieces of whole blocks, the chain running on from piece to
// piece; the IV of the first piece is 16 zero bytes.
class CbcStream {
public:
    CbcStream(const char* key, int mode) : m_mode(mode)
    {
        mbedtls_aes_init(&m_aes);
        const auto* bytes = reinterpret_cast<const unsigned char*>(key);
        m_ready = (mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&m_aes, bytes, 128)
                                               : mbedtls_aes_setkey_dec(&m_aes, bytes, 128)) == 0;
    }
    ~CbcStream() { mbedtls_aes_free(&m_aes); }
    CbcStream(const CbcStream&) = delete;
    CbcStream& operator=(const CbcStream&) = delete;

    bool Ready() const { return m_ready; }
    // n bytes (a multiple of 16) from in to out, which may be the same. 0 or mbed TLS's code.
    int Crypt(const char* in, char* out, int n)
    {
        return mbedtls_aes_crypt_cbc(&m_aes, m_mode, static_cast<std::size_t>(n), m_iv,
                                     reinterpret_cast<const unsigned char*>(in), reinterpret_cast<unsigned char*>(out));
    }

private:
    mbedtls_aes_context m_aes;
    int m_mode;
    bool m_ready;
    unsigned char m_iv[kBlock] = {};
};

// Pieces of whole blocks and whole Base64 groups, small enough to stay in the cache between the
// cipher and the codec.
constexpr int kPieceBytes = kBlock * 3 * 256;
constexpr int kPieceChars = kPieceBytes / 3 * 4;

// The n plain bytes, zero-padded to p (a multiple of 16), encrypted and Base64-encoded into out,
// which holds Base64EncodeLen(p) characters. 0, ENC_ERR_KEY_SETUP or ENC_ERR_CRYPT.
int EncryptToBase64(const char* plain, int n, int p, const char* key, char* out)
{
    CbcStream cbc(key, MBEDTLS_AES_ENCRYPT);
    if (!cbc.Ready())
        return ENC_ERR_KEY_SETUP;
    char piece[kPieceBytes];
    for (int at = 0; at < p; at += kPieceBytes) {
        const int length = p - at < kPieceBytes ? p - at : kPieceBytes;
        const int copied = n - at <= 0 ? 0 : n - at < length ? n - at : length;
        std::memcpy(piece, plain + at, static_cast<std::size_t>(copied));
        std::memset(piece + copied, 0, static_cast<std::size_t>(length - copied));
        if (cbc.Crypt(piece, piece, length) != 0)
            return ENC_ERR_CRYPT;
        OS::Base64EncodeTo(out + at / 3 * 4, piece, length);
    }
    return 0;
}

// The padding of the Base64 forms: always 1 to 16 zero bytes, so a text's NUL is followed by at
// least one more zero byte. -1 when the padded length would not fit an int.
int PaddedLength(int n)
{
    return n <= INT_MAX - 2 * kBlock ? (n / kBlock + 1) * kBlock : -1;
}

// The ids of the config text's array "NotEncryptMsgID" that read as integers other than -1.
void ReadClearSet(const char* config, std::set<int>& clear)
{
    XBASIC::CUlvJson json;
    if (json.Parse(config) != 0)
        return;
    cJSON* ids = json.GetJson("NotEncryptMsgID");
    if (!cJSON_IsArray(ids))
        return;
    // Walked once: the device sizes the list before anyone has logged in.
    for (cJSON* item = ids->child; item != nullptr; item = item->next) {
        const int id = XBASIC::CUlvJson::ToInt(item, -1);
        if (id != -1)
            clear.insert(id);
    }
}

}  // namespace

int CDataEncDec::Prepare(XData*)
{
    return 0;
}

int CDataEncDec::Encrypt(XData*)
{
    return 0;
}

int CDataEncDec::Decrypt(const char*, int, XData*, int)
{
    return 0;
}

int CDataEncDec::GetEncLength(XData* buffer)
{
    return buffer ? buffer->Size() : 0;
}

XMSG* CDataEncDec::MakeShareMsg()
{
    return nullptr;
}

bool CDataEncDec::Seals(int) const
{
    return false;
}

CDataEncDecAES::CDataEncDecAES(const char* config, int, const char* key) : m_config(config ? config : "")
{
    char drawn[kBlock + 1];
    m_key = key ? key : OS::RandomStr(drawn, kBlock);
    XBASIC::WipeSecret(drawn, sizeof drawn);
    const std::size_t length = std::strlen(m_key.c_str());
    std::memcpy(m_keyBytes, m_key.c_str(), length < sizeof m_keyBytes ? length : sizeof m_keyBytes);
    ReadClearSet(m_config.c_str(), m_clear);
}

CDataEncDecAES::~CDataEncDecAES()
{
    XBASIC::WipeSecret(m_key);
    XBASIC::WipeSecret(m_keyBytes, sizeof m_keyBytes);
}

int CDataEncDecAES::Encrypt(XData* packet)
{
    if (!packet || !packet->Data() || packet->Size() < kNetIPHeadLen)
        return 0;
    const char* bytes = packet->Data();
    SNetIPHead head = ReadNetIPHead(bytes);
    const int available = packet->Size() - kNetIPHeadLen;
    const int n =
        head.bodyLength < static_cast<std::uint32_t>(available) ? static_cast<int>(head.bodyLength) : available;
    if (n == 0 || m_clear.count(head.msgId))
        return 0;
    const int p = PaddedLength(n);
    if (p < 0)
        return ENC_ERR_CRYPT;
    const int textLength = OS::Base64EncodeLen(p) - 1;
    std::unique_ptr<char[]> encrypted(
        new (std::nothrow) char[static_cast<std::size_t>(kNetIPHeadLen + textLength) + 2]);
    if (!encrypted)
        return ENC_ERR_CRYPT;
    const int result = EncryptToBase64(bytes + kNetIPHeadLen, n, p, m_keyBytes, encrypted.get() + kNetIPHeadLen);
    if (result != 0)
        return result;
    head.bodyLength = static_cast<std::uint32_t>(textLength) + 1;
    std::memcpy(encrypted.get(), &head, kNetIPHeadLen);
    encrypted[static_cast<std::size_t>(kNetIPHeadLen + textLength + 1)] = '\0';
    // The clear body was worth encrypting: it does not outlive its encrypted form.
    XBASIC::WipeSecret(packet->Data(), static_cast<std::size_t>(packet->Size()));
    packet->SetData(encrypted.release(), kNetIPHeadLen + textLength + 1, 0);
    return 0;
}

int CDataEncDecAES::Decrypt(const char* unit, int length, XData* out, int room)
{
    if (!unit || length <= kNetIPHeadLen || !out)
        return 0;
    const SNetIPHead head = ReadNetIPHead(unit);
    if (head.bodyLength == 0 || m_clear.count(head.msgId))
        return 0;
    const int result = AesDecryptFromBase64(unit + kNetIPHeadLen, length - kNetIPHeadLen, m_keyBytes, out, room);
    return result > 0 ? result : 0;
}

bool CDataEncDecAES::Seals(int msgId) const
{
    return m_clear.count(msgId) == 0;
}

XMSG* CDataEncDecAES::MakeShareMsg()
{
    auto* key = new XBASIC::CSecretData(m_key.c_str(), static_cast<int>(m_key.length()), 1);
    XMSG* msg = XMSG::NewMsg(kMsgShareEncDec, 1, 0, 0, key->Data(), m_config.c_str(), key);
    msg->AddRef();
    return msg;
}

CDataEncDec* NewDataEncDec(int kind, const char* config, int value, const char* key)
{
    CDataEncDec* cipher = kind == 1 ? new CDataEncDecAES(config, value, key) : new CDataEncDec();
    cipher->AddRef();
    return cipher;
}

int AesCbcEncrypt(const char* plain, int n, const char* key, XData* out)
{
    if (!plain || n <= 0 || !key || !out)
        return ENC_ERR_ARGUMENT;
    if (n > INT_MAX - kBlock)
        return ENC_ERR_CRYPT;
    const int p = RoundUpToBlock(n);
    std::unique_ptr<char[]> cipher(new (std::nothrow) char[static_cast<std::size_t>(p) + 1]);
    if (!cipher)
        return ENC_ERR_CRYPT;
    std::memcpy(cipher.get(), plain, static_cast<std::size_t>(n));
    std::memset(cipher.get() + n, 0, static_cast<std::size_t>(p - n) + 1);
    CbcStream cbc(key, MBEDTLS_AES_ENCRYPT);
    if (!cbc.Ready())
        return ENC_ERR_KEY_SETUP;
    if (cbc.Crypt(cipher.get(), cipher.get(), p) != 0)
        return ENC_ERR_CRYPT;
    out->SetData(cipher.release(), p, 0);
    return 1;
}

int AesCbcDecrypt(const char* cipher, int n, const char* key, char* out)
{
    if (!cipher || !key || n <= 0 || !out)
        return ENC_ERR_ARGUMENT;
    CbcStream cbc(key, MBEDTLS_AES_DECRYPT);
    if (!cbc.Ready())
        return ENC_ERR_KEY_SETUP;
    const int p = RoundUpToBlock(n);
    if (p != n) {
        // Decryption may run in place, so the padded copy is made in the output itself.
        std::memmove(out, cipher, static_cast<std::size_t>(n));
        std::memset(out + n, 0, static_cast<std::size_t>(p - n));
        cipher = out;
    }
    return cbc.Crypt(cipher, out, p);
}

int AesEncryptToBase64(const char* plain, int n, const char* key, OS::SZString& out)
{
    if (!plain || n <= 0 || !key)
        return ENC_ERR_ARGUMENT;
    const int p = PaddedLength(n);
    if (p < 0)
        return ENC_ERR_CRYPT;
    char* text = new (std::nothrow) char[static_cast<std::size_t>(OS::Base64EncodeLen(p))];
    if (!text)
        return ENC_ERR_CRYPT;
    const int result = EncryptToBase64(plain, n, p, key, text);
    if (result != 0) {
        delete[] text;
        return result;
    }
    out.PointToStr(text);
    return 1;
}

int AesDecryptFromBase64(const char* text, int maxLength, const char* key, XData* out, int room)
{
    if (!text || maxLength <= 0 || !key || !out || room < 0)
        return -1;
    // The text ends at its NUL or at the bound, whichever comes first (nothing behind it is read);
    // m characters decode to at most m / 4 * 3 + 2 bytes, and a block more leaves room for the
    // padding.
    const int m = static_cast<int>(strnlen(text, static_cast<std::size_t>(maxLength)));
    const std::int64_t size = static_cast<std::int64_t>(room) + m / 4 * 3 + 2 + kBlock + 1;
    if (size > INT_MAX)
        return -1;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(size)]);
    if (!buffer)
        return -1;
    char* body = buffer.get() + room;
    CbcStream cbc(key, MBEDTLS_AES_DECRYPT);
    if (!cbc.Ready())
        return -2;
    // Decoded and decrypted piece by piece while the piece is in the cache; the run of Base64
    // characters ends at the first other character.
    int decoded = 0;
    int decrypted = 0;
    for (int at = 0; at < m; at += kPieceChars) {
        const int take = m - at < kPieceChars ? m - at : kPieceChars;
        const int got = OS::Base64DecodeTo(body + decoded, text + at, take);
        decoded += got;
        const int whole = (decoded - decrypted) / kBlock * kBlock;
        if (whole > 0 && cbc.Crypt(body + decrypted, body + decrypted, whole) != 0)
            return -2;
        decrypted += whole;
        if (got < take / 4 * 3)
            break;
    }
    if (decoded <= 0)
        return -1;
    const int p = RoundUpToBlock(decoded);
    std::memset(body + decoded, 0, static_cast<std::size_t>(p - decoded) + 1);
    if (p > decrypted && cbc.Crypt(body + decrypted, body + decrypted, p - decrypted) != 0)
        return -2;
    std::memset(buffer.get(), 0, static_cast<std::size_t>(room));
    out->SetData(buffer.release(), room + p, 0);
    return p;
}

int UnpaddedLength(const char* body, int n)
{
    int zeros = 0;
    while (body != nullptr && zeros < n && zeros <= kBlock && body[n - 1 - zeros] == '\0')
        ++zeros;
    if (zeros == 0)
        return n;
    return std::max(n - kBlock, n - zeros + 1);
}

int DecipheredTextLength(const char* body, int n)
{
    if (body == nullptr || n <= 0)
        return n;
    const auto* nul = static_cast<const char*>(std::memchr(body, '\0', static_cast<std::size_t>(n)));
    if (nul == nullptr || std::any_of(nul, body + n, [](char c) { return c != '\0'; }))
        return n;
    return UnpaddedLength(body, n);
}

int RsaPublicEncryptHex(const char* plain, const char* publicKey, char* out, int outSize)
{
    if (out && outSize > 0)
        out[0] = '\0';
    if (!plain || !publicKey || !out || outSize <= 0)
        return ENC_ERR_ARGUMENT;
    const char* comma = std::strchr(publicKey, ',');
    if (!comma)
        return ENC_ERR_ARGUMENT;
    const std::string modulusText(publicKey, comma);

    mbedtls_mpi modulus;
    mbedtls_mpi exponent;
    mbedtls_mpi_init(&modulus);
    mbedtls_mpi_init(&exponent);
    mbedtls_rsa_context rsa;
    mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
    mbedtls_entropy_context entropy;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_context random;
    mbedtls_ctr_drbg_init(&random);

    int result = 0;
    std::size_t keyLength = 0;
    if (mbedtls_mpi_read_string(&modulus, 16, modulusText.c_str()) != 0 ||
        mbedtls_mpi_read_string(&exponent, 16, comma + 1) != 0) {
        result = ENC_ERR_ARGUMENT;
    } else if (!AcceptableRsaKey(modulus, exponent)) {
        result = ENC_ERR_KEY_REFUSED;
    } else if (mbedtls_rsa_import(&rsa, &modulus, nullptr, nullptr, nullptr, &exponent) != 0 ||
               mbedtls_rsa_complete(&rsa) != 0 || mbedtls_rsa_check_pubkey(&rsa) != 0) {
        result = ENC_ERR_ARGUMENT;
    } else {
        keyLength = mbedtls_rsa_get_len(&rsa);
        if (keyLength * 2 + 1 > static_cast<std::size_t>(outSize))
            result = ENC_ERR_ROOM;
    }
    if (result == 0) {
        static const char personalisation[] = "rsa_encrypt";
        const int seeded =
            mbedtls_ctr_drbg_seed(&random, mbedtls_entropy_func, &entropy,
                                  reinterpret_cast<const unsigned char*>(personalisation), sizeof personalisation - 1);
        if (seeded != 0)
            std::printf(" failed!ctr_drbg_init returned %d\r\n", seeded);
        std::unique_ptr<unsigned char[]> encrypted(new unsigned char[keyLength]());
        const int rc =
            mbedtls_rsa_pkcs1_encrypt(&rsa, mbedtls_ctr_drbg_random, &random, MBEDTLS_RSA_PUBLIC, std::strlen(plain),
                                      reinterpret_cast<const unsigned char*>(plain), encrypted.get());
        if (rc != 0) {
            std::printf("failed!rsa_pkcs1_encrypt returned %d\r\n", rc);
            result = ENC_ERR_CRYPT;
        } else {
            static const char hex[] = "0123456789ABCDEF";
            for (std::size_t i = 0; i < keyLength; ++i) {
                out[2 * i] = hex[encrypted[i] >> 4];
                out[2 * i + 1] = hex[encrypted[i] & 15];
            }
            out[2 * keyLength] = '\0';
        }
    }

    mbedtls_ctr_drbg_free(&random);
    mbedtls_entropy_free(&entropy);
    mbedtls_rsa_free(&rsa);
    mbedtls_mpi_free(&exponent);
    mbedtls_mpi_free(&modulus);
    return result;
}

int Rsa15Encrypt(const char* data, int length, const char*, char* out, int outLength)
{
    if (data != nullptr && length > 0 && out != nullptr && outLength > 0)
        XB_Log(kDataEncDecLogSource, __LINE__, 3, kDataEncDecLogTag, "", "", "Rsa15Encrypt",
               "Not support Rsa1.5!!!!\r\n");
    return -1;
}

}  // namespace ULVR_LIB
