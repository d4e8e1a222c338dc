// Feeds the reader of sealed media bodies. An even first byte: bodies as a device sends them, in
// whole blocks whose count the input chooses; what comes out and what the losses tell passed over
// are never more than came in, each byte told once; with bit 1 set, the reader is dropped before
// the stream's end instead of finishing it. Every loss told (as the reading goes on, fails, ends or
// is dropped) passes over a unit at least, for a reason of its own. An odd one: a frame stream
// built from the input, of every header kind, possibly cut inside its last unit, cut in pieces
// where the input says and padded as the cipher pads: what comes out is whole units of the stream,
// in order, and all of its whole units when the reader reads it without a negative code and tells
// no loss (a unit cut inside is then no more than the zeros of a header's start code); the bytes
// it hands on and those it tells lost are the stream's at most. Its payloads hold no unit code, nor
// does a length: the reader trusts a chain of whole headers at exactly the places lengths point
// to, which such a stream holds only where it was built. After either, a reset reader reads a good
// stream whole. Throughout, the reader's work stays within the bound it states for the bytes fed.
#include "FrameUnits.h"
#include "media/STDStream.h"
#include "media/SealedStream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using media_test::kHeaderKinds;
using media_test::UnitOf;

namespace {

constexpr int kMaxUnit = 1 << 16;

std::string Sealed(std::string piece)
{
    piece.append(16 - piece.size() % 16, '\0');
    return piece;
}

// The bytes fed to the reader since it was made: its work counts from then on, across resets.
class CFed {
public:
    explicit CFed(CSealedStream& reader) : m_reader(reader) { }
    int Input(const std::string& body, std::string& out)
    {
        m_bytes += body.size();
        const int result = m_reader.Input(body.data(), static_cast<int>(body.size()), out);
        CheckWork();
        return result;
    }
    int Finish(std::string& out)
    {
        const int result = m_reader.Finish(out);
        CheckWork();
        return result;
    }
    // Whether the reader told losses since the last call: each passes over a unit at least, for a
    // reason of its own.
    bool Lost()
    {
        const std::vector<CSealedStream::SLoss> losses = m_reader.TakeLosses();
        for (const CSealedStream::SLoss& loss : losses) {
            if (loss.units < 1 || CSealedStream::Reason(loss.reason)[0] == '\0')
                std::abort();
            m_lostBytes += loss.bytes;
        }
        return !losses.empty();
    }
    void Drop()
    {
        m_reader.DropHeld();
        Lost();
    }
    // The bytes the losses told so far passed over.
    std::uint64_t LostBytes() const { return m_lostBytes; }

private:
    void CheckWork() const
    {
        const CSealedStream::SWork& work = m_reader.Work();
        const CSealedStream::SWork& most = CSealedStream::kMostWorkPerByte;
        if (work.readingSteps > most.readingSteps * m_bytes || work.readingsMade > most.readingsMade * m_bytes ||
            work.choicesWalked > most.choicesWalked * m_bytes)
            std::abort();
    }

    CSealedStream& m_reader;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_lostBytes = 0;
};

void BodiesAsTheyCome(CFed& reader, const std::uint8_t* data, std::size_t size, bool drop)
{
    std::string out;
    std::size_t in = 0;
    for (std::size_t at = 0; at < size;) {
        const std::size_t take = std::min<std::size_t>(16 * (1 + data[at] % 64), size - at - 1);
        std::string body(reinterpret_cast<const char*>(data + at + 1), take);
        at += 1 + take;
        body.resize((body.size() + 15) / 16 * 16 + (body.empty() ? 16 : 0), '\0');
        in += body.size();
        const int result = reader.Input(body, out);
        reader.Lost();
        if (result < 0)
            break;
    }
    if (drop) {
        reader.Drop();
    } else {
        reader.Finish(out);
        reader.Lost();
    }
    if (out.size() + reader.LostBytes() > in)
        std::abort();
}

void BuiltStream(CFed& reader, const std::uint8_t* data, std::size_t size)
{
    // Units: a kind byte (its low four bits the header kind, 0x80 the last unit, 0x40 with it: the
    // stream is cut inside that unit after as many of its bytes as the next byte says) and a
    // length byte, then that many payload bytes; the rest of the input gives the lengths of the
    // pieces.
    std::string stream;
    std::vector<std::size_t> starts;
    std::size_t lastStart = 0;
    bool whole = true;
    std::size_t at = 0;
    const auto noCode = [](std::uint8_t byte) {
        return static_cast<char>(CSTDStream::IsUnitCode(byte) ? byte - 0x20 : byte);
    };
    while (at + 2 <= size && stream.size() < 2048) {
        const std::uint8_t kind = data[at];
        std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        std::string payload;
        for (std::size_t i = 0; i < length; ++i)
            payload.push_back(noCode(data[at + 2 + i]));
        at += 2 + length;
        if (CSTDStream::IsUnitCode(static_cast<std::uint8_t>(length)))
            payload.resize(length -= 0x20);
        lastStart = stream.size();
        starts.push_back(lastStart);
        stream += UnitOf(kHeaderKinds[(kind & 0x0F) % 9], payload);
        if (kind & 0x80) {
            if ((kind & 0x40) && at < size) {
                stream.resize(lastStart + 1 + data[at++] % (stream.size() - lastStart - 1));
                whole = false;
            }
            break;
        }
    }
    std::string out;
    int result = 0;
    bool lost = false;
    std::size_t cut = at;
    for (std::size_t from = 0; from < stream.size() && result == 0;) {
        const std::size_t n = std::min<std::size_t>(1 + (cut < size ? data[cut++] % 64 : 37), stream.size() - from);
        from += n;
        result = reader.Input(Sealed(stream.substr(from - n, n)), out);
        lost = reader.Lost() || lost;
    }
    if (result == 0)
        result = reader.Finish(out);
    lost = reader.Lost() || lost;
    // Each unit handed on is one sent whole (the last one only where the stream was not cut), in
    // order.
    starts.push_back(stream.size());
    std::size_t next = 0;
    for (std::size_t from = 0; from < out.size();) {
        const auto* unit = reinterpret_cast<const unsigned char*>(out.data()) + from;
        if (out.size() - from < 4 || out.size() - from < static_cast<std::size_t>(CSTDStream::UnitHeaderSize(unit[3])))
            std::abort();
        const std::size_t length = static_cast<std::size_t>(CSTDStream::UnitHeaderSize(unit[3])) +
            static_cast<std::size_t>(CSTDStream::UnitPayloadLength(unit));
        while (
            next + 1 < starts.size() &&
            (starts[next + 1] - starts[next] != length || stream.compare(starts[next], length, out, from, length) != 0))
            ++next;
        if (next + 1 == starts.size() || (!whole && next + 2 == starts.size()))
            std::abort();
        ++next;
        from += length;
    }
    if (result == 0 && !lost && (whole ? out != stream : out.size() != lastStart || stream.size() - lastStart > 2))
        std::abort();
    if (out.size() + reader.LostBytes() > stream.size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    CSealedStream reader(kMaxUnit);
    CFed fed(reader);
    if (data[0] & 1)
        BuiltStream(fed, data + 1, size - 1);
    else
        BodiesAsTheyCome(fed, data + 1, size - 1, (data[0] & 2) != 0);
    reader.Reset();
    // Zeros inside the last unit, not at its end: a last unit that ends among the padding's zeros
    // could be one cut short, and is not read.
    const std::string good = UnitOf(kHeaderKinds[0], "ab") + UnitOf(kHeaderKinds[1], std::string("\0\0z", 3));
    std::string out;
    for (const std::string& body : {Sealed(good.substr(0, 9)), Sealed(good.substr(9))})
        if (fed.Input(body, out) != 0)
            std::abort();
    if (fed.Finish(out) != 0 || out != good)
        std::abort();
    return 0;
}
