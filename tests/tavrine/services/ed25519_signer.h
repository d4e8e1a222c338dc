// Test helper: a fresh Ed25519 key pair that signs like the update repository does.
#pragma once

#include <QByteArray>

#include <openssl/evp.h>

#include <memory>

namespace test_support {

// Makes one private key at construction and keeps it, so whatever sign() returns verifies against
// public_key() of the same object. If key generation fails, key_ stays null and both methods
// answer with an empty array, which a test can tell from a real key or signature by its length.
class ed25519_signer {
public:
    ed25519_signer()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (context && EVP_PKEY_keygen_init(context.get()) == 1)
            EVP_PKEY_keygen(context.get(), &key);
        key_.reset(key);
    }

    // 32 raw bytes.
    QByteArray public_key() const
    {
        QByteArray raw(32, '\0');
        // Goes in as the room in the buffer and comes back as the number of bytes written.
        std::size_t size = std::size_t(raw.size());
        if (!key_ || EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) != 1)
            return {};
        return raw;
    }

    // 64 raw bytes.
    QByteArray sign(const QByteArray& data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        QByteArray signature(64, '\0');
        std::size_t size = std::size_t(signature.size());
        // The digest argument is null because Ed25519 does its own hashing; OpenSSL takes the
        // whole message in one EVP_DigestSign call.
        if (!key_ || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size())) != 1)
            return {};
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

}  // namespace test_support
