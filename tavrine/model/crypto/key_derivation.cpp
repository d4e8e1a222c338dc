#include "model/crypto/key_derivation.h"

#include <QCryptographicHash>

#include <openssl/crypto.h>

#include <initializer_list>

namespace {

void wipe(QByteArray& bytes)
{
    // data() detaches first, so a buffer shared with another owner is left intact.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

// The hex text and the text built from it are as secret as the material itself, so they
// are wiped before they are freed.
QByteArray hash_and_wipe(QByteArray& text)
{
    QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Sha256);
    wipe(text);
    return digest;
}

QByteArray hex_text(const key_material& km)
{
    return km.bytes.toHex();
}

struct hex_piece {
    int position;
    int length;
};

// SHA-256 of H followed by the given pieces of H itself.
QByteArray hash_hex_with_pieces(const key_material& km, std::initializer_list<hex_piece> pieces)
{
    QByteArray h = hex_text(km);
    QByteArray text = h;
    for (const hex_piece& piece : pieces)
        text += h.mid(piece.position, piece.length);
    wipe(h);
    return hash_and_wipe(text);
}

}  // namespace

key_material::key_material(const QByteArray& source)
    : bytes(source.constData(), source.size())
{
}

key_material::~key_material()
{
    wipe(bytes);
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

QString session_key_text(const key_material& km, quint64 number)
{
    QByteArray h = hex_text(km);
    QString text = QString::fromLatin1(h) + QLatin1Char(session_key_separator) + QString::number(number);
    wipe(h);
    return text;
}

QByteArray derive_session_key(const key_material& km, quint64 number)
{
    QByteArray text = session_key_text(km, number).toLatin1();
    return hash_and_wipe(text);
}

const unsigned char cipher_iv_layout[stored_cipher_iv_size] = {
    0,  1,  32, 2,  3,  33, 4,  5,  34, 6,  7,  35, 8,  9,  36, 10,
    11, 37, 12, 13, 38, 14, 15, 39, 16, 17, 40, 18, 19, 41, 20, 21,
    42, 22, 23, 43, 24, 25, 44, 26, 27, 45, 28, 29, 46, 30, 31, 47,
};

cipher_iv split_cipher_iv(const QByteArray& stored)
{
    if (stored.size() < stored_cipher_iv_size)
        return {};
    cipher_iv result{QByteArray(32, Qt::Uninitialized), QByteArray(16, Qt::Uninitialized)};
    for (int p = 0; p < stored_cipher_iv_size; ++p) {
        const int source = cipher_iv_layout[p];
        if (source < 32)
            result.ciphertext[source] = stored[p];
        else
            result.iv[source - 32] = stored[p];
    }
    return result;
}
