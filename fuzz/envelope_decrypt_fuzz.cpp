// Feeds arbitrary bytes to the envelope reader and to the stored hardware-name split, under a
// fixed key and under keys taken from the input (of any length). Whatever encrypts must
// decrypt to the same bytes.
#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QByteArray fixed_key(32, '\x5c');
    // A copy, not fromRawData: the reader must never rely on bytes past the end of the buffer.
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));

    envelope_decrypt(input, fixed_key);

    if (!input.isEmpty()) {
        const int key_size = static_cast<unsigned char>(input[0]) % 48;
        const QByteArray key = input.mid(1, key_size);
        const QByteArray rest = input.mid(1 + key_size);
        envelope_decrypt(rest, key);

        const cipher_iv split = split_cipher_iv(rest);
        aes_decrypt(split.ciphertext, key, split.iv);

        if (key.size() == 32) {
            const QByteArray sealed = envelope_encrypt(rest, key);
            if (sealed.isEmpty() || envelope_decrypt(sealed, key) != rest)
                std::abort();
        }
    }
    return 0;
}
