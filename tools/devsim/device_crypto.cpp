/*
 * Builds the device's encryption offer and does the cipher work behind it with OpenSSL. The offer
 * carries an RSA public key; a login answers with hexadecimal ciphertexts, which are decrypted
 * with the private half of the key of the same size. The session key won that way is then used to
 * seal and open message bodies, both through one AES routine. The RSA keys are the only state that
 * changes between calls, shared by the whole process under a mutex, and need no setup call.
 */
#include "device_crypto.h"

#include "device/LoginKey.h"

#include <QJsonArray>
#include <QMap>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <mutex>

namespace devsim {

namespace {

// The AES block size in bytes, which is also the length of an AES-128 key, so it serves for both
// checks.
constexpr int block = 16;

const QStringList answers{"none", "clear", "fixed_key"};

struct key_deleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// The device keys of this process, by size: made on first use, kept until the process ends.
EVP_PKEY* device_key(int bits)
{
    static std::mutex lock;
    static QMap<int, std::shared_ptr<EVP_PKEY>> keys;
    // Held while the key is generated, so two threads asking for the same size get the same key.
    // Entries are never removed, which keeps the returned raw pointer valid; callers must not free
    // it.
    const std::lock_guard<std::mutex> hold(lock);
    if (!keys.contains(bits))
        keys.insert(bits, std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(static_cast<unsigned>(bits)), key_deleter()));
    return keys.value(bits).get();
}

QString bn_param_hex(EVP_PKEY* key, const char* name)
{
    BIGNUM* value = nullptr;
    // With `value` null on entry OpenSSL allocates the number, so both it and the hex text made
    // from it are freed here, each by its own function.
    if (!key || EVP_PKEY_get_bn_param(key, name, &value) != 1)
        return QString();
    char* hex = BN_bn2hex(value);
    const QString text = QString::fromLatin1(hex);
    OPENSSL_free(hex);
    BN_free(value);
    return text;
}

}  // namespace

bool encryption_offer::apply(const QJsonObject& json, QString* error)
{
    // Members are applied to a copy that replaces the offer only after all of them have passed. A
    // bad member in the middle therefore leaves the offer as it was, and `error` must point to a
    // string.
    encryption_offer next = *this;
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString& key = it.key();
        const QJsonValue v = it.value();
        bool ok = true;
        if (key == QLatin1String("answer")) {
            ok = v.isString() && answers.contains(v.toString());
            next.answer = v.toString();
        } else if (key == QLatin1String("aes") || key == QLatin1String("md5") || key == QLatin1String("rsa") ||
                   key == QLatin1String("none")) {
            ok = v.isBool();
            bool* flag = key == QLatin1String("aes") ? &next.aes
                : key == QLatin1String("md5")        ? &next.md5
                : key == QLatin1String("rsa")        ? &next.rsa
                                                     : &next.none;
            *flag = v.toBool();
        } else if (key == QLatin1String("key_bits")) {
            // A fraction such as 1024.5 is refused as well, since toInt then gives 0.
            ok = v.isDouble() && (v.toInt() == 1024 || v.toInt() == 2048);
            next.key_bits = v.toInt();
        } else if (key == QLatin1String("public_key")) {
            ok = v.isString();
            next.public_key = v.toString();
        } else if (key == QLatin1String("not_encrypt")) {
            ok = v.isArray();
            // The list given replaces the old one; ids are not added to it.
            next.not_encrypt.clear();
            for (const QJsonValue& e : v.toArray()) {
                ok = ok && e.isDouble();
                next.not_encrypt.append(e.toInt());
            }
        } else {
            ok = false;
        }
        if (!ok) {
            *error = QStringLiteral("bad encryption member \"%1\"").arg(key);
            return false;
        }
    }
    *this = next;
    return true;
}

// Uses the member names that apply reads, so a saved offer can be applied again.
QJsonObject encryption_offer::to_json() const
{
    QJsonArray ids;
    for (int id : not_encrypt)
        ids.append(id);
    return QJsonObject{{"answer", answer}, {"aes", aes},           {"md5", md5},         {"rsa", rsa},
                       {"none", none},     {"key_bits", key_bits}, {"not_encrypt", ids}, {"public_key", public_key}};
}

// AES is written as the number 1 or 0, the login types as booleans. The key text is empty without
// RSA, otherwise public_key if one is set, otherwise the device's own. on_probe passes the Ret
// given here through ret_for.
QJsonObject encryption_offer::offer_body() const
{
    QJsonArray ids;
    for (int id : not_encrypt)
        ids.append(id);
    return QJsonObject{{"Name", "OPMonitor"},
                       {"DataEncryptionType", QJsonObject{{"AES", aes ? 1 : 0}}},
                       {"LoginEncryptionType", QJsonObject{{"MD5", md5}, {"NONE", none}, {"RSA", rsa}}},
                       {"NotEncryptMsgID", ids},
                       {"PublicKey",
                        !rsa                       ? QString()
                            : public_key.isEmpty() ? crypto::public_key_text(key_bits)
                                                   : public_key},
                       {"Ret", 100}};
}

bool encryption_offer::expects_rsa_login() const
{
    // True when RSA is offered alone or together with both others: rsa with md5 only, or with none
    // only, gives false.
    return rsa && ((!md5 && !none) || (md5 && none));
}

namespace crypto {

// Padding is switched off, so the output is as long as the input and callers must bring whole
// blocks. Empty input also gives an empty result, so callers that treat empty as failure must pass
// at least one block.
QByteArray aes_cbc(const QByteArray& key, const QByteArray& data, bool encrypt)
{
    if (key.size() != block || data.size() % block != 0)
        return QByteArray();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[block] = {};
    QByteArray out(data.size() + block, '\0');
    int written = 0;
    int last = 0;
    // The chain stops at the first step that fails, and a null context is caught before it is
    // used. The context is freed on either outcome, as freeing null does nothing.
    const bool ok = ctx &&
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()), iv,
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(data.constData()), data.size()) == 1 &&
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return QByteArray();
    out.truncate(written + last);
    return out;
}

QByteArray seal(const QByteArray& key, const QByteArray& body)
{
    QByteArray padded = body;
    // There is always padding: a 10-byte body gets 6 zeros and a 16-byte body a full block of 16.
    // The first becomes 16 bytes, 24 Base64 characters, and 25 bytes with the NUL.
    padded.append(QByteArray(block - body.size() % block, '\0'));
    QByteArray text = aes_cbc(key, padded, true).toBase64();
    text.append('\0');
    return text;
}

bool open(const QByteArray& key, const QByteArray& payload, QByteArray* body)
{
    const int nul = payload.indexOf('\0');
    const QByteArray text = nul < 0 ? payload : payload.left(nul);
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() % block != 0)
        return false;
    *body = aes_cbc(key, decoded.decoded, false);
    // At least one block went in, so an empty result can only mean that the cipher failed. The
    // padding is not examined, so true does not prove that the key was the right one.
    return !body->isEmpty();
}

// Modulus and exponent in hexadecimal with a comma between them, the same form as an offered
// public_key. A 1024-bit modulus takes 256 digits.
QString public_key_text(int bits)
{
    EVP_PKEY* key = device_key(bits);
    return bn_param_hex(key, OSSL_PKEY_PARAM_RSA_N) + QLatin1Char(',') + bn_param_hex(key, OSSL_PKEY_PARAM_RSA_E);
}

bool rsa_decrypt_hex(int bits, const QByteArray& hex, QByteArray* plain)
{
    const QByteArray cipher = QByteArray::fromHex(hex);
    EVP_PKEY* key = device_key(bits);
    // fromHex skips characters that are not hex digits, so comparing the lengths catches stray
    // characters and odd digit counts. For 1024 bits the ciphertext must be 128 bytes, the 256
    // digits that on_login cuts from the password.
    if (!key || hex.size() != cipher.size() * 2 || cipher.size() != EVP_PKEY_get_size(key))
        return false;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // Goes in as the room in `out` and comes back as the length of the plain text, to which `out`
    // is then cut. `plain` is written only on success.
    std::size_t length = static_cast<std::size_t>(cipher.size());
    QByteArray out(cipher.size(), '\0');
    const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                         reinterpret_cast<const unsigned char*>(cipher.constData()),
                         static_cast<std::size_t>(cipher.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return false;
    out.truncate(static_cast<int>(length));
    *plain = out;
    return true;
}

QByteArray fixed_login_key()
{
    // The length is passed explicitly, so the result is the 16 bytes aes_cbc requires, whatever
    // their values.
    return QByteArray(ULVR_LIB::kFixedLoginKey, block);
}

}  // namespace crypto

}  // namespace devsim
