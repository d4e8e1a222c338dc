// Feeds outside bytes to the decoders of the update service's answers. The first byte picks the
// road: the raw reply body (short error answers, hex envelopes, the binary file envelope), the
// bare JSON of an update answer, or that JSON sealed in a real envelope under the right key, so
// that the JSON reader is reached through the whole decoding path; or a file envelope deciphered
// piece by piece as it arrives.
#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "services/envelope_stream.h"
#include "services/service_protocol.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const std::optional<client::update_resp>& answer)
{
    if (answer && answer->resp == QLatin1String("updated") && !answer->updates.isEmpty())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QByteArray install_id = QByteArray::fromHex("0123456789abcdef");
    static const quint64 nonce = 77;
    static const QByteArray key_b = [] {
        const key_material material(install_id);
        return derive_key_b(material);
    }();
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));

    switch (data[0] % 4) {
    case 0:
        if (client::error_answer(input))
            break;
        check(client::decode_update_reply(input, install_id));
        client::decode_confirm_reply(input, install_id);
        client::decode_file_reply(input, install_id, nonce);
        break;
    case 1:
        check(client::parse_update_json(input));
        break;
    case 3: {
        // A file answer deciphered as it arrives, in pieces of the size the next byte gives, must
        // come out exactly as the whole envelope deciphered at once; the byte after picks a
        // sealed file or raw bytes.
        if (input.size() < 2)
            break;
        const int piece = static_cast<unsigned char>(input[0]) + 1;
        const QByteArray rest = input.mid(2);
        const QByteArray envelope = (input[1] & 1) ? envelope_encrypt(rest, key_b) : rest;
        const QByteArray whole = envelope_decrypt(envelope, key_b);
        if (!client::envelope_stream::fits(envelope.size())) {
            if (!whole.isEmpty())
                std::abort();
            break;
        }
        client::envelope_stream stream(envelope.size(), key_b);
        for (int have = piece; have < envelope.size(); have += piece)
            stream.advance(envelope.constData(), have);
        const std::optional<QByteArray> streamed = stream.finish(envelope.constData());
        if (streamed.has_value() != !whole.isEmpty() || (streamed && *streamed != whole))
            std::abort();
        break;
    }
    default: {
        const QByteArray body = envelope_encrypt(input, key_b).toHex();
        const std::optional<client::update_resp> answer = client::decode_update_reply(body, install_id);
        check(answer);
        // The envelope must hand the JSON reader exactly the bytes that were sealed.
        const std::optional<client::update_resp> direct = client::parse_update_json(input);
        if (answer.has_value() != (direct.has_value() && !input.isEmpty()))
            std::abort();
        break;
    }
    }
    return 0;
}
