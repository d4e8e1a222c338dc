/*
 * Deciphers AES-256-CBC cipher text in two stages that share one output buffer. As bytes arrive,
 * advance deciphers whole blocks from the second on; finish then catches up, deciphers the first
 * block with the IV that follows the cipher text, and checks and strips the padding. A failure in
 * the constructor or in advance stays in failed_, so later calls give nothing. finish works once
 * per object, since it moves the plain text out.
 */
#include "services/envelope_stream.h"

#include "model/crypto/aes_envelope.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <utility>

namespace client {

namespace {

constexpr int block = 16;
constexpr int key_size = 32;

// A CBC decryption without padding: the padding is checked once, at the end.
EVP_CIPHER_CTX* cbc_context(const QByteArray& key, const char* iv)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context &&
        (EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr,
                            reinterpret_cast<const unsigned char*>(key.constData()),
                            reinterpret_cast<const unsigned char*>(iv)) != 1 ||
         EVP_CIPHER_CTX_set_padding(context, 0) != 1)) {
        EVP_CIPHER_CTX_free(context);
        return nullptr;
    }
    return context;
}

// With padding off and whole blocks going in, as many bytes come out; any other count is a
// failure.
bool decipher(EVP_CIPHER_CTX* context, const char* in, int size, char* out)
{
    int written = 0;
    return EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(out), &written,
                             reinterpret_cast<const unsigned char*>(in), size) == 1 &&
        written == size;
}

}  // namespace

bool envelope_stream::fits(qint64 envelope_size)
{
    return envelope_size >= envelope_min_size && envelope_size % block == 0 &&
        envelope_size - envelope_overhead <= INT_MAX - block;
}

envelope_stream::envelope_stream(qint64 envelope_size, QByteArray key)
    : cipher_size_(fits(envelope_size) ? int(envelope_size - envelope_overhead) : 0), key_(std::move(key))
{
    // A size that does not fit was turned into 0 above, so it fails here too.
    failed_ = cipher_size_ == 0 || key_.bytes().size() != key_size;
    if (!failed_)
        plain_ = QByteArray(cipher_size_, Qt::Uninitialized);
}

envelope_stream::~envelope_stream()
{
    EVP_CIPHER_CTX_free(context_);
    if (!plain_.isEmpty())
        OPENSSL_cleanse(plain_.data(), std::size_t(plain_.size()));
}

void envelope_stream::advance(const char* envelope, qint64 available)
{
    if (failed_)
        return;
    // Whole blocks only, and never into the IV: with 64 bytes of cipher text, 50 available give 48
    // and 80 give 64.
    const int have = int(qMin<qint64>(available, cipher_size_)) / block * block;
    if (!context_) {
        // Block 1 onwards is chained to block 0, which serves as their IV.
        if (have < 2 * block)
            return;
        context_ = cbc_context(key_.bytes(), envelope);
        next_ = block;
        if (!context_) {
            failed_ = true;
            return;
        }
    }
    if (have > next_) {
        failed_ = !decipher(context_, envelope + next_, have - next_, plain_.data() + next_);
        next_ = have;
    }
}

std::optional<QByteArray> envelope_stream::finish(const char* envelope)
{
    advance(envelope, cipher_size_);
    // A single-block cipher text never gets past the two-block test in advance, so next_ stays 0
    // without that being a failure.
    if (failed_ || (cipher_size_ > block && next_ != cipher_size_))
        return std::nullopt;
    EVP_CIPHER_CTX* first = cbc_context(key_.bytes(), envelope + cipher_size_);
    const bool ok = first && decipher(first, envelope, block, plain_.data());
    EVP_CIPHER_CTX_free(first);
    if (!ok)
        return std::nullopt;
    // The last byte counts the padding bytes, and each of them must hold that count: 48 bytes
    // ending in five bytes of value 5 leave 43.
    const int pad = static_cast<unsigned char>(plain_[cipher_size_ - 1]);
    if (pad < 1 || pad > block)
        return std::nullopt;
    for (int i = cipher_size_ - pad; i < cipher_size_; ++i)
        if (static_cast<unsigned char>(plain_[i]) != pad)
            return std::nullopt;
    if (pad == cipher_size_)
        return std::nullopt;  // no file in it
    // Shrinking keeps the buffer; moving it out leaves nothing here to wipe.
    plain_.resize(cipher_size_ - pad);
    QByteArray plain = std::move(plain_);
    plain_ = QByteArray();
    return plain;
}

}  // namespace client
