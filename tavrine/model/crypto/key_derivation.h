// Rules that turn installation key material into 32-byte AES-256 keys, and the split of a
// stored hardware name into its ciphertext and IV. Stateless; any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <utility>

// Overwrites the bytes (or characters) before emptying them, so that a secret is not left in
// memory that is freed. A buffer shared with another owner is copied first and the copy wiped:
// wipe only what is owned alone.
void wipe_bytes(QByteArray& bytes);
void wipe_text(QString& text);

// Holds a derived key or another secret byte string and wipes it when it goes. Not copyable.
class secret_bytes {
public:
    explicit secret_bytes(QByteArray bytes) : bytes_(std::move(bytes)) { }
    ~secret_bytes();
    secret_bytes(const secret_bytes&) = delete;
    secret_bytes& operator=(const secret_bytes&) = delete;

    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

// Key material for the derivation rules: the bytes are copied in and wiped when it goes.
// Not copyable, so no stray copy of the secret outlives it.
struct key_material {
    explicit key_material(const QByteArray& source);
    ~key_material();
    key_material(const key_material&) = delete;
    key_material& operator=(const key_material&) = delete;

    QByteArray bytes;
};

// Each is the SHA-256 of the Latin-1 text of H (the lower-case hex of the material) followed
// by a few characters of H itself.
QByteArray derive_key_a(const key_material& km);  // H + H[1, 6]
QByteArray derive_key_b(const key_material& km);  // H + H[2, 4]
QByteArray derive_key_c(const key_material& km);  // H + H[3, 2]
QByteArray derive_pack_key(const key_material& km);  // H + H[1, 2] + H[5, 2]

// H, the separator, then the number in unsigned decimal ("...:0" for zero). The update
// service derives the same text, so the separator is part of the protocol and never changes.
constexpr char session_key_separator = ':';
QString session_key_text(const key_material& km, quint64 number);
// The same text as Latin-1 bytes, made without intermediate copies; wipe it after use.
QByteArray session_key_bytes(const key_material& km, quint64 number);
// SHA-256 of the Latin-1 bytes of session_key_text.
QByteArray derive_session_key(const key_material& km, quint64 number);

struct cipher_iv {
    QByteArray ciphertext;  // 32 bytes
    QByteArray iv;  // 16 bytes
};

// A stored hardware name is 48 bytes: 32 bytes of AES-256-CBC ciphertext and the 16-byte IV
// interleaved in groups of three, two ciphertext bytes then one IV byte:
//   stored[3i] = ciphertext[2i], stored[3i + 1] = ciphertext[2i + 1], stored[3i + 2] = iv[i]
// for i in 0..15. Pack producers use the same layout. Entry p of the table names the source
// of stored byte p: 0..31 a ciphertext byte, 32..47 IV byte (value - 32).
constexpr int stored_cipher_iv_size = 48;
extern const unsigned char cipher_iv_layout[stored_cipher_iv_size];

// Input shorter than 48 bytes gives empty ciphertext and IV, so the name decrypts to nothing.
cipher_iv split_cipher_iv(const QByteArray& stored);
