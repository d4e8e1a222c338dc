// Feeds the reader of sealed media bodies. An even first byte: bodies as a device sends them, in
// whole blocks whose count the input chooses; what comes out is never more than came in. An odd
// one: a frame stream built from the input, cut where the input says and padded as the cipher
// pads: what comes out is the stream's own bytes from its start, all of them when the reader
// reads it whole. After either, a reset reader reads a good stream whole.
#include "media/SealedStream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr int kMaxUnit = 1 << 16;

std::string Sealed(std::string piece)
{
    piece.append(16 - piece.size() % 16, '\0');
    return piece;
}

// An audio unit (FA, a 16-bit length) or a video unit (FD, a 24-bit length) around the payload.
std::string Unit(bool audio, const std::string& payload)
{
    std::string unit("\0\0\1", 3);
    const auto n = static_cast<std::uint32_t>(payload.size());
    if (audio)
        unit += {'\xFA', '\x0E', '\x02', static_cast<char>(n), static_cast<char>(n >> 8)};
    else
        unit += {'\xFD', static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), '\0'};
    return unit + payload;
}

void BodiesAsTheyCome(CSealedStream& reader, const std::uint8_t* data, std::size_t size)
{
    std::string out;
    std::size_t in = 0;
    for (std::size_t at = 0; at < size;) {
        const std::size_t take = std::min<std::size_t>(16 * (1 + data[at] % 64), size - at - 1);
        std::string body(reinterpret_cast<const char*>(data + at + 1), take);
        at += 1 + take;
        body.resize((body.size() + 15) / 16 * 16 + (body.empty() ? 16 : 0), '\0');
        in += body.size();
        if (reader.Input(body.data(), static_cast<int>(body.size()), out) < 0)
            break;
    }
    reader.Finish(out);
    if (out.size() > in)
        std::abort();
}

void BuiltStream(CSealedStream& reader, const std::uint8_t* data, std::size_t size)
{
    // Units: a kind byte and a length byte, then that many payload bytes; the rest of the input
    // gives the lengths of the pieces.
    std::string stream;
    std::size_t at = 0;
    while (at + 2 <= size && stream.size() < 2048) {
        const bool audio = data[at] & 1;
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        stream += Unit(audio, std::string(reinterpret_cast<const char*>(data + at + 2), length));
        at += 2 + length;
        if (data[at - length - 2] & 0x80)
            break;
    }
    std::string out;
    int result = 0;
    std::size_t cut = at;
    for (std::size_t from = 0; from < stream.size() && result == 0;) {
        const std::size_t n = std::min<std::size_t>(1 + (cut < size ? data[cut++] % 64 : 37), stream.size() - from);
        const std::string body = Sealed(stream.substr(from, n));
        from += n;
        result = reader.Input(body.data(), static_cast<int>(body.size()), out);
    }
    if (result == 0)
        result = reader.Finish(out);
    if (out.size() > stream.size() || stream.compare(0, out.size(), out) != 0)
        std::abort();
    if (result == 0 && out != stream)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    CSealedStream reader(kMaxUnit);
    if (data[0] & 1)
        BuiltStream(reader, data + 1, size - 1);
    else
        BodiesAsTheyCome(reader, data + 1, size - 1);
    reader.Reset();
    // Zeros inside the last unit, not at its end: a last unit that ends among the padding's zeros
    // could be one cut short, and is not read.
    const std::string good = Unit(false, "ab") + Unit(true, std::string("\0\0z", 3));
    std::string out;
    for (const std::string& body : {Sealed(good.substr(0, 9)), Sealed(good.substr(9))})
        if (reader.Input(body.data(), static_cast<int>(body.size()), out) != 0)
            std::abort();
    if (reader.Finish(out) != 0 || out != good)
        std::abort();
    return 0;
}
