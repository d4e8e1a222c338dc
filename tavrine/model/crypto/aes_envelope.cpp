#include "model/crypto/aes_envelope.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace {

constexpr int key_size = 32;
constexpr int iv_size = 16;
constexpr int block_size = 16;
constexpr int filler_size = envelope_overhead - iv_size;

// Firmware images run to tens of MiB. Backing such a fresh output buffer with huge pages
// spares the kernel one page fault per 4 KiB, which otherwise costs more than the
// decryption itself.
void prefer_huge_pages(char* buffer, int size)
{
    constexpr std::uintptr_t huge_page = 2 * 1024 * 1024;
    if (size < int(4 * huge_page))
        return;
    const auto start = (reinterpret_cast<std::uintptr_t>(buffer) + huge_page - 1) & ~(huge_page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + std::uintptr_t(size)) & ~(huge_page - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

struct ctx_deleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Works on raw ranges so that an envelope is decrypted straight from its own buffer, without
// first copying a possibly large ciphertext. out must hold size + block_size bytes; the
// number of bytes written is returned through written.
int run_cipher(bool encrypt, const char* in, int size, const char* key, const char* iv, char* out, int& written)
{
    written = 0;
    std::unique_ptr<EVP_CIPHER_CTX, ctx_deleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return 2;
    const auto* k = reinterpret_cast<const unsigned char*>(key);
    const auto* v = reinterpret_cast<const unsigned char*>(iv);
    const int init = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v)
                             : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v);
    if (init != 1)
        return 3;
    auto* o = reinterpret_cast<unsigned char*>(out);
    const auto* i = reinterpret_cast<const unsigned char*>(in);
    int part = 0;
    const int update =
        encrypt ? EVP_EncryptUpdate(ctx.get(), o, &part, i, size) : EVP_DecryptUpdate(ctx.get(), o, &part, i, size);
    if (update != 1)
        return 4;
    int last = 0;
    const int final =
        encrypt ? EVP_EncryptFinal_ex(ctx.get(), o + part, &last) : EVP_DecryptFinal_ex(ctx.get(), o + part, &last);
    if (final != 1) {
        // Whatever a failed decryption produced is neither trusted nor kept.
        OPENSSL_cleanse(o, static_cast<size_t>(part));
        return 5;
    }
    written = part + last;
    return 0;
}

cipher_result cipher_range(bool encrypt, const char* in, int size, const QByteArray& key, const char* iv, int iv_length)
{
    // OpenSSL reads exactly 32 key and 16 IV bytes; shorter buffers would be read past
    // their end, so they are refused like a cipher that cannot be initialised.
    if (key.size() != key_size || iv_length != iv_size)
        return {{}, 3};
    if (size < 0 || size > INT_MAX - 2 * block_size)
        return {{}, 4};
    QByteArray out(size + block_size, Qt::Uninitialized);
    prefer_huge_pages(out.data(), out.size());
    int written = 0;
    const int code = run_cipher(encrypt, in, size, key.constData(), iv, out.data(), written);
    if (code != 0)
        return {{}, code};
    out.resize(written);
    return {out, 0};
}

}  // namespace

cipher_result aes_encrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv)
{
    return cipher_range(true, data.constData(), data.size(), key, iv.constData(), iv.size());
}

cipher_result aes_decrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv)
{
    return cipher_range(false, data.constData(), data.size(), key, iv.constData(), iv.size());
}

QByteArray envelope_encrypt(const QByteArray& data, const QByteArray& key)
{
    if (key.size() != key_size || data.size() > INT_MAX - envelope_overhead - 2 * block_size)
        return {};
    const int cipher_size = (data.size() / block_size + 1) * block_size;
    QByteArray envelope(cipher_size + envelope_overhead, Qt::Uninitialized);
    auto* iv = reinterpret_cast<unsigned char*>(envelope.data() + cipher_size);
    if (RAND_bytes(iv, iv_size) != 1 || RAND_bytes(iv + iv_size, filler_size) != 1)
        return {};
    // CBC with PKCS#7 writes exactly cipher_size bytes, so the ciphertext goes straight into
    // the envelope in front of the IV.
    int written = 0;
    if (run_cipher(true, data.constData(), data.size(), key.constData(), reinterpret_cast<const char*>(iv),
                   envelope.data(), written) != 0 ||
        written != cipher_size)
        return {};
    return envelope;
}

QByteArray envelope_decrypt(const QByteArray& envelope, const QByteArray& key)
{
    const int size = envelope.size();
    if (size < envelope_min_size)
        return {};
    // For a well-formed envelope this is the block right after the ciphertext; for a size
    // that is no multiple of 16 it still lies inside the buffer, and the ciphertext (no
    // multiple of 16 either) then fails the final step.
    const int iv_offset = (size / block_size - 6) * block_size;
    return cipher_range(false, envelope.constData(), size - envelope_overhead, key, envelope.constData() + iv_offset,
                        iv_size)
        .data;
}

qint64 envelope_data_size(const QByteArray& tail, qint64 envelope_size, const QByteArray& key)
{
    if (envelope_size < envelope_min_size || envelope_size % block_size != 0 ||
        tail.size() != qMin<qint64>(envelope_size, envelope_size_tail))
        return -1;
    const qint64 blocks = (envelope_size - envelope_overhead) / block_size;
    // CBC: a block decrypts with the one before it as its IV, so the last two need only the
    // third last (or the envelope's IV when there is none).
    const int pair = blocks >= 2 ? 2 * block_size : block_size;
    const int iv_offset = blocks >= 3 ? 0 : tail.size() - envelope_overhead;
    const int pair_offset = blocks >= 3 ? block_size : 0;
    const cipher_result last =
        cipher_range(false, tail.constData() + pair_offset, pair, key, tail.constData() + iv_offset, iv_size);
    if (last.code != 0)
        return -1;
    return (blocks * block_size - pair) + last.data.size();
}
