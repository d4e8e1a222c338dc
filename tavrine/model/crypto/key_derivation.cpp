/*
 * Derives keys by hashing the hex text of the key material with a suffix, which is either pieces
 * of that text or a separator and a number. The text is built in one buffer reserved at full
 * length, then hashed and wiped in one step. Digests and session texts are returned unwiped, so
 * the caller has to wipe them, for example by holding a digest in secret_bytes. Apart from that, a
 * stored 48-byte block is split into ciphertext and IV by a table.
 */
#include "model/crypto/key_derivation.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <initializer_list>

void wipe_bytes(QByteArray& bytes)
{
    // data() detaches first, so a buffer shared with another owner is left intact.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

void wipe_text(QString& text)
{
    if (!text.isEmpty())
        OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

secret_bytes::~secret_bytes()
{
    wipe_bytes(bytes_);
}

namespace {

// SHA-256 through OpenSSL, which wipes its hashing context (it holds the text) when it frees
// it; the text is wiped here.
QByteArray hash_and_wipe(QByteArray& text)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int size = 0;
    // A failed digest gives an empty array rather than uninitialised bytes, and the text is wiped
    // in either case.
    if (EVP_Digest(text.constData(), static_cast<size_t>(text.size()), reinterpret_cast<unsigned char*>(digest.data()),
                   &size, EVP_sha256(), nullptr) != 1 ||
        size != 32)
        digest.clear();
    wipe_bytes(text);
    return digest;
}

// The hex text of the material, in a buffer with room for extra more bytes, so that appending
// to it never moves (and so never frees) a copy of the secret.
QByteArray hex_text(const key_material& km, int extra)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray h;
    // Two digits per byte: 32 bytes of material with an extra of 6 reserve 70 characters.
    h.reserve(2 * km.bytes.size() + extra);
    for (const char byte : km.bytes) {
        h.append(digits[(static_cast<unsigned char>(byte) >> 4) & 0xf]);
        h.append(digits[static_cast<unsigned char>(byte) & 0xf]);
    }
    return h;
}

struct hex_piece {
    int position;
    int length;
};

// SHA-256 of H followed by the given pieces of H itself.
QByteArray hash_hex_with_pieces(const key_material& km, std::initializer_list<hex_piece> pieces)
{
    int extra = 0;
    for (const hex_piece& piece : pieces)
        extra += piece.length;
    QByteArray text = hex_text(km, extra);
    const int hex_size = text.size();
    for (const hex_piece& piece : pieces) {
        // Positions count hex digits, not bytes: for H = "01234567" the piece {1, 6} appends
        // "123456". hex_size is taken before the loop, so a later piece is also cut from H alone,
        // and short material gives a shorter piece or none. The source lies in the buffer being
        // appended to, so the reserved room also keeps its pointer valid.
        const int position = qMin(piece.position, hex_size);
        text.append(text.constData() + position, qMin(piece.length, hex_size - position));
    }
    return hash_and_wipe(text);
}

}  // namespace

// Pointer and length force a deep copy; a shared buffer would detach in wipe_bytes and leave the
// secret itself unwiped.
key_material::key_material(const QByteArray& source) : bytes(source.constData(), source.size()) { }

key_material::~key_material()
{
    wipe_bytes(bytes);
}

QByteArray derive_key_a(const key_material& km)
{
    return hash_hex_with_pieces(km, {{1, 6}});
}

QByteArray derive_key_b(const key_material& km)
{
    return hash_hex_with_pieces(km, {{2, 4}});
}

QByteArray derive_key_c(const key_material& km)
{
    return hash_hex_with_pieces(km, {{3, 2}});
}

QByteArray derive_pack_key(const key_material& km)
{
    return hash_hex_with_pieces(km, {{1, 2}, {5, 2}});
}

QByteArray session_key_bytes(const key_material& km, quint64 number)
{
    // The largest number, 18446744073709551615, has 20 digits, so to_chars always has room. It
    // writes no terminator, hence the count from its end pointer.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    const int digit_count = int(written.ptr - digits);
    QByteArray text = hex_text(km, 1 + digit_count);
    text.append(session_key_separator);
    text.append(digits, digit_count);
    OPENSSL_cleanse(digits, sizeof digits);
    return text;
}

QString session_key_text(const key_material& km, quint64 number)
{
    QByteArray bytes = session_key_bytes(km, number);
    QString text = QString::fromLatin1(bytes);
    wipe_bytes(bytes);
    return text;
}

QByteArray derive_session_key(const key_material& km, quint64 number)
{
    QByteArray text = session_key_bytes(km, number);
    return hash_and_wipe(text);
}

const unsigned char cipher_iv_layout[stored_cipher_iv_size] = {
    0,  1,  32, 2,  3,  33, 4,  5,  34, 6,  7,  35, 8,  9,  36, 10, 11, 37, 12, 13, 38, 14, 15, 39,
    16, 17, 40, 18, 19, 41, 20, 21, 42, 22, 23, 43, 24, 25, 44, 26, 27, 45, 28, 29, 46, 30, 31, 47,
};

cipher_iv split_cipher_iv(const QByteArray& stored)
{
    if (stored.size() < stored_cipher_iv_size)
        return {};
    cipher_iv result{QByteArray(32, Qt::Uninitialized), QByteArray(16, Qt::Uninitialized)};
    // For example, entry 4 is 3, so stored[4] becomes ciphertext[3], and entry 5 is 33, so
    // stored[5] becomes iv[1]. The table holds each value from 0 to 47 once, which fills both
    // uninitialised buffers completely.
    for (int p = 0; p < stored_cipher_iv_size; ++p) {
        const int source = cipher_iv_layout[p];
        if (source < 32)
            result.ciphertext[source] = stored[p];
        else
            result.iv[source - 32] = stored[p];
    }
    return result;
}
