// The device's side of the encrypted login and the payload cipher, with the device's own code
// (OpenSSL): what a device offers in answer to the encryption probe, the RSA key it offers, how it
// reads each form of login, and the AES-128-CBC body cipher both ways. Nothing of the SDK's cipher
// code is used, so that a mistake made on both sides cannot pass unseen. Any thread.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

namespace devsim {

// What a device offers in answer to the encryption probe (message 1413), set per device.
struct encryption_offer {
    // "none": the probe is not supported (Ret 103); "clear": the offer in clear JSON (session
    // 99999); "fixed_key": the offer under the fixed login key (session 1099999).
    QString answer = QStringLiteral("none");
    bool aes = true;  // payload encryption once the login carried a session key
    bool md5 = false;  // the login encryption types offered
    bool rsa = true;
    bool none = false;
    int key_bits = 1024;
    // A key text offered in place of the device's own ("modulus,exponent" in hex), as a hostile or
    // broken device would; empty: the device's own key of key_bits.
    QString public_key;
    QList<int> not_encrypt{1006, -1, 1412};  // message ids whose bodies stay in clear

    // Applies the members present; an unknown member or a wrong type is an error.
    bool apply(const QJsonObject& json, QString* error);
    QJsonObject to_json() const;
    // The body of the answer to the probe, before the fixed-key cipher (for "fixed_key").
    QJsonObject offer_body() const;
    // Whether a client that reads this offer sends user name and password under the RSA key.
    bool expects_rsa_login() const;
};

// The state of one connection: what was offered on it and the session key the login brought.
struct connection_crypto {
    bool offered = false;
    encryption_offer offer;
    QByteArray session_key;  // 16 bytes once a login carried a session key; empty before
    QSet<int> clear_ids;

    bool encrypts(int id) const { return !session_key.isEmpty() && !clear_ids.contains(id); }
};

namespace crypto {

// 16 zero bytes of IV on every call; data is a multiple of 16 bytes. Empty on failure.
QByteArray aes_cbc(const QByteArray& key, const QByteArray& data, bool encrypt);
// The body as devices send it encrypted: the bytes, 1 to 16 zero bytes, AES, Base64 and a NUL.
QByteArray seal(const QByteArray& key, const QByteArray& body);
// The reverse: the Base64 text up to its NUL decoded and decrypted (zero padding kept). False when
// the text is no whole number of blocks or does not decode.
bool open(const QByteArray& key, const QByteArray& payload, QByteArray* body);

// The device's RSA key of that size, made once per process.
QString public_key_text(int bits);
// The plain bytes of a ciphertext given as hexadecimal text (PKCS#1 v1.5). False when it does not
// decrypt under the key of that size.
bool rsa_decrypt_hex(int bits, const QByteArray& hex, QByteArray* plain);

// The fixed login key, shared with the SDK's build.
QByteArray fixed_login_key();

}  // namespace crypto

}  // namespace devsim
