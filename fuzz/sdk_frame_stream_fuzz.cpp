// Feeds arbitrary bytes, cut into pieces at places the input chooses, to the device frame-stream
// parser, with units lost between pieces where the input says (its owner passed them over) and the
// stream started over where it says (the device sends again): every frame handed out must lie
// within its own bytes with a payload inside the unit, a start over drops only bytes that came
// since the last one and tells where they came, and every fault must leave the parser able to read
// a good unit afterwards.
#include "media/STDStream.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Owner : IDataParserUser {
    int answer = 0;
    int OnDPError(CDataParser*, int, int) override { return answer; }
    int OnDPProtocol(CDataParser*, const char*, int, int, int, CXPtl*, int, int, const char*) override { return 0; }
};

void Check(NSXPTL::FRAME_INFO* f)
{
    if (!f->frame || f->frameLength != f->Size() || f->payloadLength < 0 || f->payloadLength > f->frameLength ||
        f->payload != f->frame + f->frameLength - f->payloadLength)
        std::abort();
    volatile unsigned char sink = 0;
    for (int i = 0; i < f->payloadLength; ++i)
        sink = sink ^ f->payload[i];
    f->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    Owner owner;
    owner.answer = data[0] & 1 ? -1 : 0;
    // Bit 1: units are lost after each piece whose length byte is a multiple of 7.
    const bool losses = (data[0] & 2) != 0;
    // Bit 2: the stream starts over after each piece whose length byte is a multiple of 11.
    const bool startsOver = (data[0] & 4) != 0;
    std::uint64_t sinceStart = 0;
    CSTDStream stream(&owner, 256 + data[1] * 256);
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const std::size_t n = size - 2;
    std::size_t at = 0;
    while (at < n) {
        const std::size_t piece = 1 + static_cast<unsigned char>(bytes[at]) % 97;
        const std::size_t take = piece < n - at ? piece : n - at;
        stream.PutData(bytes + at, static_cast<int>(take));
        sinceStart += take;
        if (losses && static_cast<unsigned char>(bytes[at]) % 7 == 0)
            stream.LoseUnits();
        if (startsOver && static_cast<unsigned char>(bytes[at]) % 11 == 0) {
            std::uint64_t before = 0;
            const std::uint64_t dropped = stream.StartOver(before);
            if (dropped > sinceStart || before + dropped != sinceStart)
                std::abort();
            sinceStart = 0;
        }
        at += take;
        while (NSXPTL::FRAME_INFO* f = stream.PopFrame())
            Check(f);
    }
    while (NSXPTL::FRAME_INFO* f = stream.PopFrameFlush())
        Check(f);
    stream.Reset();
    stream.ResetStream();
    const std::string key(
        "\0\0\1\xFC\x02\x19\xF0\x87\0\0\0\0\x01\0\0\0k\0\0\1\xFA\x0E\x02\x01\0a\0\0\1\xFA\x0E\x02\x01\0a", 35);
    if (stream.PutData(key.data(), static_cast<int>(key.size())) != 0)
        std::abort();
    NSXPTL::FRAME_INFO* f = stream.PopFrame();
    if (!f || f->payloadLength != 1)
        std::abort();
    Check(f);
    return 0;
}
