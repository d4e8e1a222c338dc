// The frame stream read back from bodies sealed with the payload cipher: real streams (ffmpeg with
// x264, wrapped by streamgen) sent a unit a message or cut anywhere, each body padded as the cipher
// pads it, and cases built unit by unit for what real streams reach only by chance.
#include "EncodedStreams.h"
#include "FrameUnits.h"

#include "media/SealedStream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace media_test;

namespace {

constexpr int kMaxUnit = 4000000;

// The body as the cipher pads it: 1 to 16 zero bytes up to the next whole block.
std::string Sealed(const std::string& data)
{
    return data + std::string(16 - data.size() % 16, '\0');
}

struct Read {
    int result;
    std::string bytes;
};

// Feeds the bodies (sealed by the cipher's rule unless given as they are), then the end.
Read Feed(CSealedStream& reader, const std::vector<std::string>& bodies, bool finish = true)
{
    Read read{0, {}};
    for (const std::string& body : bodies) {
        read.result = reader.Input(body.data(), static_cast<int>(body.size()), read.bytes);
        if (read.result < 0)
            return read;
    }
    if (finish)
        read.result = reader.Finish(read.bytes);
    return read;
}

std::vector<std::string> SealAll(const std::vector<std::string>& pieces)
{
    std::vector<std::string> bodies;
    for (const std::string& piece : pieces)
        bodies.push_back(Sealed(piece));
    return bodies;
}

// The reader's work stays within a few steps of each kind for each byte input; the streams below
// cost the square of their length in steps before (about 10^9 for a few hundred kilobytes).
void ExpectWorkOfTheBytes(const CSealedStream& reader, const std::vector<std::string>& bodies)
{
    std::uint64_t bytes = 0;
    for (const std::string& body : bodies)
        bytes += body.size();
    const CSealedStream::SWork& work = reader.Work();
    EXPECT_LE(work.readingSteps, 8 * bytes);
    EXPECT_LE(work.readingsMade, 8 * bytes);
    EXPECT_LE(work.choicesWalked, 8 * bytes);
}

// One piece a unit, as a device that sends frame by frame.
std::vector<std::string> WholeUnits(const std::string& stream)
{
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < stream.size();) {
        const auto* unit = U(stream) + at;
        const int length = CSTDStream::UnitHeaderSize(unit[3]) + CSTDStream::UnitPayloadLength(unit);
        pieces.push_back(stream.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
    }
    return pieces;
}

// Pieces of 1 to most bytes, cut anywhere.
std::vector<std::string> RandomPieces(const std::string& stream, unsigned seed, int most)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(1, most);
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min(static_cast<std::size_t>(length(random)), stream.size() - at);
        pieces.push_back(stream.substr(at, n));
        at += n;
    }
    return pieces;
}

// The x264 stream of the media tests wrapped with audio, in the 16- and the 24-byte layout.
const std::string& RealStream(bool extended)
{
    static const std::string annexb =
        Encode("live_h264", "libx264", 320, 240, "25", 50, {"-preset", "veryfast", "-g", "10", "-bf", "0"});
    static const std::string plain =
        WrapStream({"--codec", "h264", "--input", annexb, "--width", "320", "--height", "240", "--audio"},
                   WorkFolder() + "/sealed.std");
    static const std::string wide =
        WrapStream({"--codec", "h264", "--input", annexb, "--width", "320", "--height", "240", "--audio", "--extended"},
                   WorkFolder() + "/sealed.ext");
    return extended ? wide : plain;
}

TEST(SealedStream, units_sent_one_a_message_are_read_back_byte_for_byte)
{
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "24-byte headers" : "16-byte headers");
        const std::string& stream = RealStream(extended);
        ASSERT_FALSE(stream.empty());
        CSealedStream reader(kMaxUnit);
        const Read read = Feed(reader, SealAll(WholeUnits(stream)));
        EXPECT_EQ(read.result, 0);
        EXPECT_TRUE(read.bytes == stream) << read.bytes.size() << " of " << stream.size() << " bytes";
    }
}

// Cut anywhere, a unit can hold zeros of its own at the end of one body and room for them at the
// end of another: such a stream is refused. Whatever is read back is the stream's own start.
TEST(SealedStream, pieces_cut_anywhere_are_read_back_whole_or_refused_never_wrong)
{
    const std::string& stream = RealStream(false);
    ASSERT_FALSE(stream.empty());
    int whole = 0;
    for (const int most : {100, 2000, 9000}) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE("pieces up to " + std::to_string(most) + ", seed " + std::to_string(seed));
            CSealedStream reader(kMaxUnit);
            const Read read = Feed(reader, SealAll(RandomPieces(stream, seed, most)));
            EXPECT_TRUE(read.result == 0 || read.result == CSealedStream::SEALED_TWO_READINGS) << read.result;
            EXPECT_TRUE(stream.compare(0, read.bytes.size(), read.bytes) == 0) << "no byte that is not the stream's";
            if (read.result == 0) {
                EXPECT_EQ(read.bytes.size(), stream.size());
                ++whole;
            }
        }
    }
    EXPECT_GT(whole, 0) << "the lengths tell the padding apart in many such streams";
}

TEST(SealedStream, units_built_for_each_case_read_back_or_fail_as_they_must)
{
    const std::string key = KeyFrame(0x60A0A000, Payload(40, 'k'));
    const std::string other = UnitFD(Payload(21, 'o'));
    const std::string zeros = UnitFD(std::string("ab\0\0\0", 5));
    const std::string many = UnitFD("ab" + std::string(20, '\0'));
    const std::string wide = UnitEC(40, 30, 25, 2, 0x60A0A000, Payload(30, 'w'));
    const std::string empty = UnitFD("");
    // The header says 5 bytes: "ab\0cd" and "abcd\0" both fit, the zero at the end of one body or
    // of the other.
    const std::string two = UnitFD(std::string("ab\0cd", 5));
    const std::string longest = UnitFD(Payload(100));
    // Cut after "abcd": the three bytes it lacks fit among the zeros of the padding, as the same
    // unit's own zeros would.
    const std::string cut = KeyFrame(0x60A0A000, "abcdefg").substr(0, 20);
    const struct {
        const char* name;
        std::vector<std::string> bodies;  // as they come, padding included
        int maxUnit;
        int result;
        std::string bytes;
    } cases[] = {
        {"a unit a body", SealAll({key, other}), kMaxUnit, 0, key + other},
        {"zeros of the payload's own at the end of its body, told by the length", SealAll({zeros, other}), kMaxUnit, 0,
         zeros + other},
        {"more zeros at a body's end than padding can be: the first of them are data", SealAll({many, key}), kMaxUnit,
         0, many + key},
        {"a header cut inside its start code: the zeros are the header's",
         SealAll({key + other.substr(0, 2), other.substr(2)}), kMaxUnit, 0, key + other},
        {"a 24-byte header cut inside its length", SealAll({wide.substr(0, 21), wide.substr(21), other}), kMaxUnit, 0,
         wide + other},
        {"a unit without payload", SealAll({empty, other, empty, other}), kMaxUnit, 0, empty + other + empty + other},
        {"a unit without payload last: the zeros of its length may be the padding after a cut header",
         SealAll({empty, other, empty}), kMaxUnit, CSealedStream::SEALED_TWO_READINGS,
         empty + other + empty.substr(0, 4)},
        {"several units in a body", SealAll({key + other + other, key}), kMaxUnit, 0, key + other + other + key},
        {"stray bytes between units: the unit before is read", SealAll({key, "stray", other}), kMaxUnit,
         CSealedStream::SEALED_NO_READING, key},
        {"a stream that starts inside a unit", SealAll({other.substr(4), key}), kMaxUnit,
         CSealedStream::SEALED_NO_READING, ""},
        {"zeros of the data at the end of two bodies of one unit", SealAll({two.substr(0, 11), two.substr(11), other}),
         kMaxUnit, CSealedStream::SEALED_TWO_READINGS, two.substr(0, 10)},
        {"the stream ends inside a unit: the bytes before are read", SealAll({key, other.substr(0, 12)}), kMaxUnit,
         CSealedStream::SEALED_NO_READING, key + other.substr(0, 12)},
        {"the stream cut inside its last unit, which the padding's zeros would complete: no unit of it whole",
         SealAll({cut}), kMaxUnit, CSealedStream::SEALED_TWO_READINGS, cut},
        {"the same after whole units: those are read", SealAll({key, other + cut}), kMaxUnit,
         CSealedStream::SEALED_TWO_READINGS, key + other + cut},
        {"a unit longer than the longest", SealAll({longest}), 107, CSealedStream::SEALED_NO_READING, ""},
        {"the longest unit", SealAll({longest}), 108, 0, longest},
        {"a body without padding", {Sealed(key), Payload(16, 'k')}, kMaxUnit, CSealedStream::SEALED_NO_READING, key},
        {"a body that is no whole number of blocks",
         {Sealed(key), other},
         kMaxUnit,
         CSealedStream::SEALED_NO_READING,
         key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSealedStream reader(c.maxUnit);
        const Read read = Feed(reader, c.bodies);
        EXPECT_EQ(read.result, c.result);
        EXPECT_TRUE(read.bytes == c.bytes) << read.bytes.size() << " bytes";
    }
}

// A unit that declares megabytes and then bodies of nothing but zeros, which may hold 0 to 15 of
// them each: every count of zeros is a reading of its own, and they never come down to one.
TEST(SealedStream, readings_that_do_not_come_down_to_one_are_refused_within_bounds)
{
    const std::string head = UnitFD("").substr(0, 4) + std::string("\0\0\x3D\0", 4);
    std::vector<std::string> bodies{Sealed(head)};
    for (int i = 0; i < 1000; ++i)
        bodies.push_back(std::string(16, '\0'));
    CSealedStream reader(kMaxUnit);
    const Read read = Feed(reader, bodies, false);
    EXPECT_EQ(read.result, CSealedStream::SEALED_TOO_MUCH);
    EXPECT_EQ(read.bytes, head.substr(0, 7)) << "the header up to the zeros";
    ExpectWorkOfTheBytes(reader, bodies);
}

// A unit whose readings differ by thousands of bytes of zeros (bodies of nothing but zeros after
// two that make its readings a range), then a body of many small units, each of which a reading
// of the range may start with: every start reads through to the body's end alike.
TEST(SealedStream, a_wide_range_of_readings_before_a_body_of_many_units_is_read_in_bounded_work)
{
    constexpr int kBlankBodies = 12000;
    const std::string head = UnitFD("").substr(0, 4) + std::string("\xA0\xBF\x02\0", 4) + "x";
    std::vector<std::string> bodies{Sealed(head), Sealed("y")};
    for (int i = 0; i < kBlankBodies; ++i)
        bodies.push_back(std::string(16, '\0'));
    std::string units;
    while (units.size() < 400000)
        units += UnitFD("");
    bodies.push_back(Sealed(units + UnitFD("z")));
    CSealedStream reader(kMaxUnit);
    const Read read = Feed(reader, bodies, false);
    EXPECT_EQ(read.result, CSealedStream::SEALED_TWO_READINGS) << "the units fit every reading alike";
    ExpectWorkOfTheBytes(reader, bodies);
}

// A unit of megabytes whose first body ends in four zeros, then thousands of bodies with one zero
// of padding each: four readings, apart from the first body on, that the lengths never tell apart
// while the unit lasts. Only the first body's core is agreed on.
TEST(SealedStream, readings_apart_from_the_first_body_on_are_followed_in_bounded_work)
{
    const std::string head = UnitFD("").substr(0, 4) + std::string("\xE0\x93\x04\0", 4) + "xxxx";
    std::vector<std::string> bodies{head + std::string(4, '\0')};
    for (int i = 0; i < 16000; ++i)
        bodies.push_back(Payload(15, 'a') + std::string(1, '\0'));
    CSealedStream reader(kMaxUnit);
    const Read read = Feed(reader, bodies, false);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.bytes, head);
    ExpectWorkOfTheBytes(reader, bodies);
}

TEST(SealedStream, a_refused_stream_stays_refused_until_it_is_reset)
{
    const std::string other = UnitFD(Payload(21, 'o'));
    CSealedStream reader(kMaxUnit);
    EXPECT_EQ(Feed(reader, SealAll({"stray"}), false).result, CSealedStream::SEALED_NO_READING);
    EXPECT_EQ(Feed(reader, SealAll({other})).result, CSealedStream::SEALED_NO_READING);
    reader.Reset();
    const Read read = Feed(reader, SealAll({other, other}));
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.bytes, other + other);
}

}  // namespace
