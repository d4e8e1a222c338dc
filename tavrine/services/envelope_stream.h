// Deciphers a firmware answer's envelope while it arrives, so that the deciphering overlaps the
// transfer instead of following it. The envelope's cipher text comes first and its IV after it,
// but in CBC each block is chained to the cipher block before it: every block but the first can
// be deciphered as soon as it is there, the first one once the IV has arrived. The result is the
// same as envelope_decrypt's. One object per answer; the thread that owns the answer.
#pragma once

#include "model/crypto/key_derivation.h"

#include <QByteArray>

#include <optional>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace client {

class envelope_stream {
public:
    // envelope_size: the answer's announced size; key: 32 bytes, kept and wiped with the object.
    envelope_stream(qint64 envelope_size, QByteArray key);
    ~envelope_stream();
    envelope_stream(const envelope_stream&) = delete;
    envelope_stream& operator=(const envelope_stream&) = delete;

    // Whether an envelope of that size can be streamed at all; when not, the caller deciphers
    // the whole answer at the end as usual.
    static bool fits(qint64 envelope_size);

    // envelope: the first `available` bytes of the answer, in a buffer that only grows.
    void advance(const char* envelope, qint64 available);
    // With the whole answer there: the plain file, or nothing when it does not decipher.
    std::optional<QByteArray> finish(const char* envelope);

private:
    int cipher_size_;
    secret_bytes key_;
    QByteArray plain_;
    int next_ = 0;  // first byte of cipher text not yet deciphered
    EVP_CIPHER_CTX* context_ = nullptr;
    bool failed_ = false;
};

}  // namespace client
