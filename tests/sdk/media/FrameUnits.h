// Units of the device frame stream built from their fields, for the header cases the encoders'
// streams do not reach (unusual sizes, codes and lengths), and an owner that records what the
// parser tells it.
#pragma once

#include "base/DataParser.h"
#include "base/OSUtils.h"
#include "media/FrameInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace media_test {

// A frame the parser handed over, released when the test lets it go.
struct ReleaseFrame {
    void operator()(NSXPTL::FRAME_INFO* f) const { f->Release(); }
};
using Frame = std::unique_ptr<NSXPTL::FRAME_INFO, ReleaseFrame>;

// A text's bytes as the parsers take them.
inline const unsigned char* U(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Milliseconds since 1970 of a local date and time, as the stream's clock words count.
inline std::int64_t LocalMs(int year, int month, int day, int hour, int minute, int second)
{
    const OS::SXTime t{year, month, day, hour, minute, second};
    return static_cast<std::int64_t>(t.ToTime()) * 1000;
}

inline void PutLe(std::string& out, std::uint64_t v, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

inline std::string Payload(int n, char fill = 'p')
{
    return std::string(static_cast<std::size_t>(n), fill);
}

inline std::string UnitFC(std::uint8_t b4, std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint32_t word,
                          const std::string& payload, std::uint8_t code = 0xFC)
{
    std::string u("\0\0\1", 3);
    u.push_back(static_cast<char>(code));
    u += {static_cast<char>(b4), static_cast<char>(b5), static_cast<char>(b6), static_cast<char>(b7)};
    PutLe(u, word, 4);
    PutLe(u, static_cast<std::uint32_t>(payload.size()), 3);
    u.push_back(0);
    return u + payload;
}

// A 1920x1080 key frame of codec 2 at 25 frames per second.
inline std::string KeyFrame(std::uint32_t word, const std::string& payload)
{
    return UnitFC(0x02 | 0x00, 25, 240, 135, word, payload);
}

inline std::string UnitFD(const std::string& payload)
{
    std::string u("\0\0\1\xFD", 4);
    PutLe(u, static_cast<std::uint32_t>(payload.size()), 3);
    u.push_back(0);
    return u + payload;
}

inline std::string UnitFA(int codec, int rateCode, const std::string& payload)
{
    std::string u("\0\0\1\xFA", 4);
    u.push_back(static_cast<char>(codec));
    u.push_back(static_cast<char>(rateCode));
    PutLe(u, static_cast<std::uint32_t>(payload.size()), 2);
    return u + payload;
}

inline std::string UnitF9(int kind, const std::string& payload)
{
    std::string u("\0\0\1\xF9", 4);
    u.push_back(static_cast<char>(kind));
    u.push_back(0);
    PutLe(u, static_cast<std::uint32_t>(payload.size()), 2);
    return u + payload;
}

// The 24-byte key-frame layout (EC/EE).
inline std::string UnitEC(int width8, int height8, int rate, int codec, std::uint32_t word, const std::string& payload)
{
    std::string u("\0\0\1\xEC", 4);
    PutLe(u, 0, 8);
    PutLe(u,
          static_cast<std::uint32_t>(width8) | static_cast<std::uint32_t>(height8) << 10 |
              static_cast<std::uint32_t>(rate) << 20 | static_cast<std::uint32_t>(codec) << 26,
          4);
    PutLe(u, word, 4);
    PutLe(u, static_cast<std::uint32_t>(payload.size()), 3);
    u.push_back(0);
    return u + payload;
}

// Each header kind of the frame stream: its code, header size and where its payload length lies.
// The first two are the audio and the video unit of a kind byte 1 and 0 (the sealed stream's fuzz
// target chooses kinds by their place here, so its seeds rely on the order).
struct HeaderKind {
    unsigned char code;
    int header;
    int lengthAt;
    int lengthBytes;
};
constexpr HeaderKind kHeaderKinds[] = {
    {0xFD, 8, 4, 3},   {0xFA, 8, 6, 2},   {0xFC, 16, 12, 3}, {0xFE, 16, 12, 3}, {0xEC, 24, 20, 3},
    {0xEE, 24, 20, 3}, {0xED, 16, 12, 3}, {0xEA, 16, 14, 2}, {0xF9, 8, 6, 2},
};

// A unit of the kind, its other header fields not zero: the zeros of its header are those of its
// length (the payload's is short) and the byte after the length where there is one.
inline std::string UnitOf(const HeaderKind& kind, const std::string& payload)
{
    std::string unit("\0\0\1", 3);
    unit.push_back(static_cast<char>(kind.code));
    for (int at = 4; at < kind.header; ++at)
        unit.push_back(at == kind.lengthAt + kind.lengthBytes ? '\0' : static_cast<char>(0x40 + at));
    for (int i = 0; i < kind.lengthBytes; ++i)
        unit[static_cast<std::size_t>(kind.lengthAt + i)] = static_cast<char>(payload.size() >> (8 * i));
    return unit + payload;
}

struct RecordingOwner : IDataParserUser {
    std::vector<std::pair<int, int>> errors;
    int answer = -1;
    int OnDPError(CDataParser*, int error, int value) override
    {
        errors.emplace_back(error, value);
        return answer;
    }
    int OnDPProtocol(CDataParser*, const char*, int, int, int, CXPtl*, int, int, const char*) override { return 0; }
};

}  // namespace media_test
