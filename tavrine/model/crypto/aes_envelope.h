// AES-256-CBC over OpenSSL and the envelope that carries a ciphertext together with its IV
// and random filler. Stateless; any thread.
#pragma once

#include <QByteArray>

// code: 0 success, 2 no cipher context, 3 cipher not initialised (also a key that is not
// 32 bytes or an IV that is not 16), 4 update step failed, 5 final step failed (wrong key or
// damaged data). data is empty whenever code is not 0.
struct cipher_result {
    QByteArray data;
    int code = 0;
};

// PKCS#7 padding; key 32 bytes, iv 16 bytes.
cipher_result aes_encrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv);
cipher_result aes_decrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv);

// Envelope layout: ciphertext (16 * k bytes, k >= 1), the 16-byte IV, 80 random bytes that
// the reader ignores. It is 96 bytes longer than its ciphertext and at least 112 bytes long.
constexpr int envelope_overhead = 96;
constexpr int envelope_min_size = 112;

// Fresh IV and filler on every call, so equal data never gives equal envelopes.
// Empty on any failure.
QByteArray envelope_encrypt(const QByteArray& data, const QByteArray& key);
// Empty on any failure: envelopes of 111 bytes or fewer, a wrong key, damaged ciphertext.
// An envelope of empty data also decrypts to empty data.
QByteArray envelope_decrypt(const QByteArray& envelope, const QByteArray& key);

// The last bytes of an envelope that tell how much data it holds: its last two cipher blocks,
// the block before them (the IV of the pair), its IV and filler.
constexpr int envelope_size_tail = 3 * 16 + envelope_overhead;
// The size of the data in an envelope of envelope_size bytes, from its last envelope_size_tail
// bytes (all of a shorter one) alone: only the last two cipher blocks are decrypted, for the
// padding. -1 when they do not open (a wrong key, damaged bytes) or the sizes do not fit an
// envelope.
qint64 envelope_data_size(const QByteArray& tail, qint64 envelope_size, const QByteArray& key);
