// The frame stream read back from bodies sealed with the payload cipher: real streams (ffmpeg with
// x264, wrapped by streamgen) sent a unit a message or cut anywhere, each body padded as the cipher
// pads it, and cases built unit by unit for what real streams reach only by chance.
#include "EncodedStreams.h"
#include "FrameUnits.h"

#include "media/STDStream.h"
#include "media/SealedStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <tuple>
#include <string>
#include <thread>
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
    std::uint64_t fed;  // the bytes of the bodies input
    std::vector<CSealedStream::SLoss> losses;
};

// Feeds the bodies (sealed by the cipher's rule unless given as they are), then the end.
Read Feed(CSealedStream& reader, const std::vector<std::string>& bodies, bool finish = true)
{
    Read read{0, {}, 0, {}};
    const auto takeLosses = [&] {
        for (const CSealedStream::SLoss& loss : reader.TakeLosses())
            read.losses.push_back(loss);
    };
    for (const std::string& body : bodies) {
        read.fed += body.size();
        read.result = reader.Input(body.data(), static_cast<int>(body.size()), read.bytes);
        takeLosses();
        if (read.result < 0)
            return read;
    }
    if (finish)
        read.result = reader.Finish(read.bytes);
    takeLosses();
    return read;
}

std::vector<std::string> SealAll(const std::vector<std::string>& pieces)
{
    std::vector<std::string> bodies;
    for (const std::string& piece : pieces)
        bodies.push_back(Sealed(piece));
    return bodies;
}

// A loss as a case expects it told.
struct Told {
    int reason;
    std::uint64_t at;
    int units;
    std::uint64_t bytes;
};

testing::AssertionResult LossesAre(const std::vector<CSealedStream::SLoss>& losses, const std::vector<Told>& told)
{
    if (losses.size() != told.size())
        return testing::AssertionFailure() << losses.size() << " losses told, " << told.size() << " wanted";
    for (std::size_t i = 0; i < losses.size(); ++i) {
        const CSealedStream::SLoss& l = losses[i];
        const Told& t = told[i];
        if (l.reason != t.reason || l.at != t.at || l.units != t.units || l.bytes != t.bytes)
            return testing::AssertionFailure()
                << "loss " << i << ": reason " << l.reason << " after " << l.at << " bytes, " << l.units << " units of "
                << l.bytes << " bytes; wanted reason " << t.reason << " after " << t.at << ", " << t.units
                << " units of " << t.bytes << " bytes";
    }
    return testing::AssertionSuccess();
}

// The reader's work stays within the bound it states for each byte input, whatever the bytes; the
// hostile streams below cost the square of their length in steps before (about 10^9 for a few
// hundred kilobytes).
void ExpectWorkOfTheBytes(const CSealedStream& reader, std::uint64_t bytes)
{
    const CSealedStream::SWork& work = reader.Work();
    const CSealedStream::SWork& most = CSealedStream::kMostWorkPerByte;
    EXPECT_LE(work.readingSteps, most.readingSteps * bytes);
    EXPECT_LE(work.readingsMade, most.readingsMade * bytes);
    EXPECT_LE(work.choicesWalked, most.choicesWalked * bytes);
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

// The units of a frame stream, each one whole.
std::vector<std::string> UnitsOf(const std::string& stream)
{
    std::vector<std::string> units;
    for (const std::string& piece : WholeUnits(stream))
        units.push_back(piece);
    return units;
}

// What the reader hands on against the units sent, the last of which may be cut (not whole): every
// unit it hands on is one of those sent whole, in order, and where a loss was told or the stream
// was refused, some may be missing. Where the reader tells no loss and reads the stream without a
// negative code, it hands on every unit sent whole.
testing::AssertionResult OnlyUnitsSent(const std::vector<std::string>& sent, bool lastWhole, const Read& read,
                                       std::vector<bool>* handedOn = nullptr)
{
    std::vector<bool> got(sent.size(), false);
    std::size_t next = 0;
    for (std::size_t at = 0; at < read.bytes.size();) {
        if (read.bytes.size() - at < 4 || read.bytes.compare(at, 3, std::string("\0\0\1", 3)) != 0)
            return testing::AssertionFailure() << "no unit header at " << at << " of the bytes handed on";
        const auto* unit = U(read.bytes) + at;
        const int header = CSTDStream::UnitHeaderSize(unit[3]);
        if (read.bytes.size() - at < static_cast<std::size_t>(header))
            return testing::AssertionFailure() << "a header cut at " << at << " of the bytes handed on";
        const auto length = static_cast<std::size_t>(header + CSTDStream::UnitPayloadLength(unit));
        if (read.bytes.size() - at < length)
            return testing::AssertionFailure() << "a unit cut at " << at << " of the bytes handed on";
        while (next < sent.size() && read.bytes.compare(at, length, sent[next]) != 0)
            ++next;
        if (next == sent.size() || (next + 1 == sent.size() && !lastWhole))
            return testing::AssertionFailure()
                << "the unit at " << at << " of " << length << " bytes handed on is no unit sent whole";
        got[next++] = true;
        at += length;
    }
    if (handedOn != nullptr)
        *handedOn = got;
    const std::size_t whole = lastWhole ? sent.size() : sent.size() - 1;
    if (read.result == 0 && read.losses.empty() && std::count(got.begin(), got.end(), true) != static_cast<long>(whole))
        return testing::AssertionFailure() << "read whole without a loss told, but not every unit sent whole";
    return testing::AssertionSuccess();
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
// end of another: such a unit is lost, told as a loss, and the stream goes on. Whatever is handed
// on is units sent, in order.
TEST(SealedStream, pieces_cut_anywhere_are_read_back_whole_or_with_told_losses_never_wrong)
{
    const std::string& stream = RealStream(false);
    ASSERT_FALSE(stream.empty());
    const std::vector<std::string> units = UnitsOf(stream);
    int whole = 0;
    for (const int most : {100, 2000, 9000}) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE("pieces up to " + std::to_string(most) + ", seed " + std::to_string(seed));
            CSealedStream reader(kMaxUnit);
            const Read read = Feed(reader, SealAll(RandomPieces(stream, seed, most)));
            EXPECT_TRUE(read.result == 0 || read.result == CSealedStream::SEALED_TWO_READINGS) << read.result;
            EXPECT_TRUE(OnlyUnitsSent(units, true, read));
            if (read.result == 0 && read.losses.empty()) {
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
        {"a unit without payload", SealAll({empty + other, empty + other}), kMaxUnit, 0, empty + other + empty + other},
        {"a unit without payload last: the zeros of its length may be the padding after a cut header",
         SealAll({other, empty}), kMaxUnit, CSealedStream::SEALED_TWO_READINGS, other},
        {"a unit without payload at a body's end: its length's zeros may be the padding after a header cut there, "
         "whose length the next header's start makes 65536; that reading sits in its unit where the next header "
         "ends the stream",
         SealAll({empty, other}), kMaxUnit, 0, empty + other},
        {"several units in a body", SealAll({key + other + other, key}), kMaxUnit, 0, key + other + other + key},
        {"stray bytes between units: the unit before is read", SealAll({key, "stray", other}), kMaxUnit,
         CSealedStream::SEALED_NO_READING, key},
        {"a stream that starts inside a unit", SealAll({other.substr(4), key}), kMaxUnit,
         CSealedStream::SEALED_NO_READING, ""},
        {"zeros of the data at the end of two bodies of one unit: the unit is lost, the next one read",
         SealAll({two.substr(0, 11), two.substr(11), other}), kMaxUnit, 0, other},
        {"the stream ends inside a unit: the units before are read", SealAll({key, other.substr(0, 12)}), kMaxUnit,
         CSealedStream::SEALED_NO_READING, key},
        {"the stream cut inside its last unit, which the padding's zeros would complete: no unit of it whole",
         SealAll({cut}), kMaxUnit, CSealedStream::SEALED_TWO_READINGS, ""},
        {"the same after whole units: those are read", SealAll({key, other + cut}), kMaxUnit,
         CSealedStream::SEALED_TWO_READINGS, key + other},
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

std::vector<std::string> PiecesOf(const std::string& stream, const std::vector<int>& lengths)
{
    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (const int n : lengths) {
        pieces.push_back(stream.substr(at, static_cast<std::size_t>(n)));
        at += static_cast<std::size_t>(n);
    }
    return pieces;
}

std::vector<int> EvenPieces(std::size_t length, int most)
{
    std::vector<int> lengths;
    for (std::size_t at = 0; at < length; at += static_cast<std::size_t>(most))
        lengths.push_back(static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(most), length - at)));
    return lengths;
}

// What the reader hands on against what was sent, the stream cut inside its last unit (which starts
// at lastStart) or whole: each unit handed on is a unit sent whole, in order. A stream read without
// a negative code or a loss told holds every unit sent whole, and the reader then leaves out no
// more than the zeros of a next header's start code.
testing::AssertionResult OnlyUnitsSentWhole(const std::string& sent, std::size_t lastStart, bool whole,
                                            const Read& read)
{
    const int result = read.result;
    if (result != 0 && result != CSealedStream::SEALED_NO_READING && result != CSealedStream::SEALED_TWO_READINGS &&
        result != CSealedStream::SEALED_TOO_MUCH)
        return testing::AssertionFailure() << "result " << result;
    std::vector<std::string> units;
    if (lastStart > 0)
        units.push_back(sent.substr(0, lastStart));
    units.push_back(sent.substr(lastStart));
    testing::AssertionResult handedOn = OnlyUnitsSent(units, whole, read);
    if (!handedOn)
        return handedOn << " (result " << result << ")";
    if (result == 0 && !whole && sent.size() - lastStart > 2)
        return testing::AssertionFailure() << "a unit cut after " << sent.size() - lastStart << " bytes read as whole";
    return testing::AssertionSuccess();
}

// Every cut of a stream's last unit, of each header kind, sent in pieces of 1 to 48 bytes, each
// sealed as the cipher pads it: a unit that the bytes sent do not hold whole never comes out as a
// frame, wherever the zeros came from that would complete it (the padding of the last body or of any
// body before), and nothing but units sent comes out, in order, refused streams included.
TEST(SealedStream, cut_streams_never_hand_on_a_unit_the_bytes_do_not_hold_whole)
{
    std::string letters;
    for (char c = 'a'; c <= 'x'; ++c)
        letters += c;
    const std::string key15 = KeyFrame(0x60A0A000, letters.substr(0, 15));
    std::string letters49;
    for (int i = 0; i < 49; ++i)
        letters49 += static_cast<char>('a' + i % 26);
    const std::string key49 = KeyFrame(0x60A0A000, letters49);
    // Found refused or read as other bytes before: the padding of the first body completes the
    // unit ("abcde" and 4 of its 11 zeros, then "fghijklmnopqrst"), makes its length 0 (a key frame
    // of no payload after the first 12 header bytes), or is written out with it (11 zeros of the
    // second body's, when the last body's 15 zeros would complete it).
    const struct {
        const char* name;
        std::string sent;
        std::vector<int> pieces;
        int result;
    } rows[] = {
        {"a key frame of 40 bytes cut at 36, sent as 21 and 15",
         KeyFrame(0x60A0A000, letters).substr(0, 36),
         {21, 15},
         CSealedStream::SEALED_TWO_READINGS},
        {"a key frame of 15 payload bytes cut after its header, sent as 12 and 4",
         key15.substr(0, 16),
         {12, 4},
         CSealedStream::SEALED_TWO_READINGS},
        {"a key frame of 49 payload bytes cut at 39, sent as 3, 20 and 16",
         key49.substr(0, 39),
         {3, 20, 16},
         CSealedStream::SEALED_TWO_READINGS},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CSealedStream reader(kMaxUnit);
        const Read read = Feed(reader, SealAll(PiecesOf(row.sent, row.pieces)));
        EXPECT_EQ(read.result, row.result);
        EXPECT_TRUE(OnlyUnitsSentWhole(row.sent, 0, false, read));
    }
    // The table: a stream alone or after a key frame, the last unit's payload letters or letters with
    // zeros among them, cut after each of its bytes (the last: whole), in even pieces of each size.
    // The thread sanitizer's build, whose pass has the least time to spare and finds nothing here a
    // single thread could race on, takes every fourth size. Each header kind's rows run on a thread
    // of their own, each with readers of its own: the table is long, above all under the
    // sanitizers, and would otherwise keep one core busy long after the others are done.
#if defined(__SANITIZE_THREAD__)
    constexpr int kPieceStep = 4;
#else
    constexpr int kPieceStep = 1;
#endif
    const std::string lead = KeyFrame(0x60A0A000, "lead");
    const std::string zeros("ab\0\0cdef\0ghijklm\0\0\0nopq\0r", 24);
    std::vector<std::string> failures(std::size(kHeaderKinds));
    std::vector<std::thread> workers;
    for (std::size_t k = 0; k < std::size(kHeaderKinds); ++k) {
        workers.emplace_back([&, k] {
            const HeaderKind& kind = kHeaderKinds[k];
            for (const std::string& before : {std::string(), lead}) {
                for (const std::string& payload : {letters, zeros}) {
                    const std::string last = UnitOf(kind, payload);
                    for (std::size_t cut = 1; cut <= last.size(); ++cut) {
                        const std::string sent = before + last.substr(0, cut);
                        for (int most = 1; most <= 48; most += kPieceStep) {
                            CSealedStream reader(kMaxUnit);
                            const Read read = Feed(reader, SealAll(PiecesOf(sent, EvenPieces(sent.size(), most))));
                            // A unit cut after its start code's zeros is refused.
                            const testing::AssertionResult handedOn =
                                OnlyUnitsSentWhole(sent, before.size(), cut == last.size(), read);
                            if (handedOn && (cut < 3 || cut == last.size() || read.result != 0))
                                continue;
                            // The first failure of the kind is told; its other rows are not run.
                            failures[k] = "kind " + std::to_string(int{kind.code}) +
                                (before.empty() ? "" : " after a key frame") +
                                (payload == zeros ? ", zeros in its payload" : "") + ", cut at " + std::to_string(cut) +
                                " of " + std::to_string(last.size()) + ", pieces of " + std::to_string(most) +
                                ": result " + std::to_string(read.result) + ": " + handedOn.message();
                            return;
                        }
                    }
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
}

// Key frames of zeros, from 1 KiB to 11 KiB, in pieces of 11, 17 or 4 bytes and of the three in
// turn: every count of zeros at every body's end is a reading, and each body's blank zeros join the
// body's before. And a 24-byte header cut among its zeros, its fields in pieces with few bytes
// other than zero, then bodies of zeros, which a search for the most readings made for a byte found
// (194 a byte after its 39th body). Whatever they cost, after each body the work is within the
// bound the reader states for the bytes fed so far.
TEST(SealedStream, zero_heavy_streams_stay_within_the_work_bound)
{
    const auto feedWithinBound = [](const std::vector<std::string>& bodies) {
        const CSealedStream::SWork& most = CSealedStream::kMostWorkPerByte;
        CSealedStream reader(kMaxUnit);
        std::string out;
        std::uint64_t fed = 0;
        int result = 0;
        for (std::size_t i = 0; i < bodies.size() && result == 0; ++i) {
            fed += bodies[i].size();
            result = reader.Input(bodies[i].data(), static_cast<int>(bodies[i].size()), out);
            const CSealedStream::SWork& work = reader.Work();
            EXPECT_LE(work.readingSteps, most.readingSteps * fed) << "body " << i;
            EXPECT_LE(work.readingsMade, most.readingsMade * fed) << "body " << i;
            EXPECT_LE(work.choicesWalked, most.choicesWalked * fed) << "body " << i;
        }
        return result;
    };
    for (int kib = 1; kib <= 11; ++kib) {
        const std::string stream = KeyFrame(0x60A0A000, std::string(static_cast<std::size_t>(kib) * 1024, '\0'));
        for (const std::vector<int>& cycle : {std::vector<int>{11}, {17}, {4}, {11, 17, 4}}) {
            SCOPED_TRACE(testing::Message()
                         << kib << " KiB in pieces of " << cycle.front() << (cycle.size() > 1 ? " and on" : ""));
            std::vector<int> lengths;
            for (std::size_t at = 0, i = 0; at < stream.size(); at += static_cast<std::size_t>(lengths.back()), ++i)
                lengths.push_back(static_cast<int>(
                    std::min<std::size_t>(static_cast<std::size_t>(cycle[i % cycle.size()]), stream.size() - at)));
            EXPECT_NE(feedWithinBound(SealAll(PiecesOf(stream, lengths))), 0)
                << "zeros that may all be padding are no stream read whole";
        }
    }
    std::vector<std::string> found =
        SealAll({std::string("\0\0\1\xEC", 4), std::string("\0\0\3", 3), std::string("\x20\x10\0\3\2\1\x10", 7),
                 std::string("\3\0\x10", 3), std::string("\x10", 1)});
    found.insert(found.end(), 34, std::string(16, '\0'));
    found.push_back(Sealed("\3"));
    {
        SCOPED_TRACE("the header among zeros");
        feedWithinBound(found);
    }
    // The stream of 2 KiB a hill-climb for the most counted steps a byte found (353 a byte, 160 of
    // them readings made): an FD header, then blank bodies but for three with start codes among
    // zeros.
    const auto hex = [](const char* text) {
        std::string bytes;
        for (const char* at = text; *at != '\0'; at += at[2] == ' ' ? 3 : 2)
            bytes.push_back(static_cast<char>(std::stoi(std::string(at, 2), nullptr, 16)));
        return bytes;
    };
    const std::string blank(16, '\0');
    const std::vector<std::pair<std::string, int>> climbed{
        {hex("00 00 01 fd 00 00 00 00 00 00 00 00 00 00 00 00"), 2},
        {blank, 15},
        {hex("4f 00 00 00 01 fe 00 00 00 00 00 00 00 00 00 00"), 1},
        {blank, 10},
        {hex("00 00 00 00 fd 00 00 00 01 fd 01 f9 00 00 00 00 00 00 00 00 00 00 01 ec 00 00 00 00 00 00 00 00"), 1},
        {blank, 1},
        {hex("4f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), 1},
        {blank, 96},
    };
    std::vector<std::string> bodies;
    for (const auto& [body, repeat] : climbed)
        bodies.insert(bodies.end(), static_cast<std::size_t>(repeat), body);
    SCOPED_TRACE("the stream climbed for the most steps a byte");
    feedWithinBound(bodies);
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
    EXPECT_EQ(read.bytes, "") << "no unit whole";
    ExpectWorkOfTheBytes(reader, read.fed);
}

// A unit whose readings differ by thousands of bytes of zeros (bodies of nothing but zeros after
// two that make its readings a range), then a body of many small units, each of which a reading
// of the range may start with: every start reads through to the body's end alike, and the stream
// is read on from the first of them, what came before it lost.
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
    EXPECT_EQ(read.result, 0);
    EXPECT_FALSE(read.losses.empty());
    EXPECT_TRUE(OnlyUnitsSent(UnitsOf(units + UnitFD("z")), true, read));
    ExpectWorkOfTheBytes(reader, read.fed);
}

// A unit of megabytes whose first body ends in four zeros, then thousands of bodies with one zero
// of padding each: four readings, apart from the first body on, that the lengths never tell apart
// while the unit lasts. No unit is whole.
TEST(SealedStream, readings_apart_from_the_first_body_on_are_followed_in_bounded_work)
{
    const std::string head = UnitFD("").substr(0, 4) + std::string("\xE0\x93\x04\0", 4) + "xxxx";
    std::vector<std::string> bodies{head + std::string(4, '\0')};
    for (int i = 0; i < 16000; ++i)
        bodies.push_back(Payload(15, 'a') + std::string(1, '\0'));
    CSealedStream reader(kMaxUnit);
    const Read read = Feed(reader, bodies, false);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.bytes, "");
    ExpectWorkOfTheBytes(reader, read.fed);
}

// The table of streams and layouts. Streams: the x264 stream with audio in the 16- and the 24-byte
// layout, units of 600 to 6,000 bytes of every header kind with no zero byte in their payloads, and
// the same with one payload byte in seven zero; each cut after its first units, to keep the table
// within seconds. Layouts: bodies of a fixed size after a first body of 1 to 64 bytes, each sealed
// as the cipher pads it.
enum TableStream { kX264, kX264Wide, kNoZeros, kZeros };

std::vector<std::string> TableUnits(TableStream stream, std::size_t most)
{
    std::vector<std::string> units;
    std::size_t bytes = 0;
    if (stream == kX264 || stream == kX264Wide) {
        for (const std::string& unit : UnitsOf(RealStream(stream == kX264Wide))) {
            if (bytes >= most)
                break;
            units.push_back(unit);
            bytes += unit.size();
        }
        return units;
    }
    std::mt19937 random(stream == kZeros ? 7 : 5);
    std::uniform_int_distribution<int> length(600, 6000);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> seventh(0, 6);
    for (std::size_t i = 0; bytes < most; ++i) {
        std::string payload(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : payload)
            c = static_cast<char>(stream == kZeros && seventh(random) == 0 ? 0 : byte(random));
        units.push_back(UnitOf(kHeaderKinds[i % std::size(kHeaderKinds)], payload));
        bytes += units.back().size();
    }
    return units;
}

const char* TableStreamName(TableStream stream)
{
    switch (stream) {
    case kX264:
        return "x264";
    case kX264Wide:
        return "x264 in 24-byte headers";
    case kNoZeros:
        return "units without zeros";
    default:
        return "units with zeros";
    }
}

// A unit is in doubt where the data of a body ends inside it, or at its end, with a zero: that
// zero and the padding's run together, and another body may hold the zero instead. So is a unit
// next to one in doubt: a reading that took the zero elsewhere may read its header at another place
// (fields the reader does not check) and meet the others again only a unit later.
std::vector<bool> InDoubt(const std::vector<std::string>& units, const std::string& stream,
                          const std::vector<std::size_t>& bodyEnds)
{
    std::vector<bool> doubt(units.size(), false);
    std::size_t unit = 0;
    std::size_t unitEnd = units.empty() ? 0 : units[0].size();
    for (const std::size_t end : bodyEnds) {
        while (unit + 1 < units.size() && end > unitEnd)
            unitEnd += units[++unit].size();
        if (stream[end - 1] == 0)
            doubt[unit] = true;
    }
    std::vector<bool> near = doubt;
    for (std::size_t i = 0; i < doubt.size(); ++i)
        near[i] = doubt[i] || (i > 0 && doubt[i - 1]) || (i + 1 < doubt.size() && doubt[i + 1]);
    return near;
}

struct TableLayouts {
    const char* name;
    int smallest;
    int largest;
    std::size_t streamBytes;  // where each stream of the table is cut
};

class SealedStreamTable : public testing::TestWithParam<std::tuple<TableStream, TableLayouts>> { };

// Every stream of the table in every layout of the family: each unit handed on is a unit sent
// whole, in order; no unit is lost but those in doubt and the last, and each loss is told. The
// bytes lost in each layout family are printed for the record.
TEST_P(SealedStreamTable, every_unit_but_those_in_doubt_is_handed_on_in_every_layout)
{
    const TableStream which = std::get<0>(GetParam());
    const TableLayouts& layouts = std::get<1>(GetParam());
    const std::vector<std::string> units = TableUnits(which, layouts.streamBytes);
    std::string stream;
    for (const std::string& unit : units)
        stream += unit;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' builds read every eighth first body: the same code, at a cost they can bear.
    constexpr int kOffsetStep = 8;
#else
    constexpr int kOffsetStep = 1;
#endif
    std::size_t lostUnits = 0;
    std::size_t lostBytes = 0;
    std::size_t doubtful = 0;
    int layoutsRead = 0;
    int refusals = 0;
    for (int size = layouts.smallest; size <= layouts.largest; ++size) {
        for (int first = 1; first <= 64; first += kOffsetStep) {
            std::vector<int> lengths{std::min(first, static_cast<int>(stream.size()))};
            std::vector<std::size_t> ends{static_cast<std::size_t>(lengths[0])};
            while (ends.back() < stream.size()) {
                lengths.push_back(static_cast<int>(
                    std::min<std::size_t>(static_cast<std::size_t>(size), stream.size() - ends.back())));
                ends.push_back(ends.back() + static_cast<std::size_t>(lengths.back()));
            }
            CSealedStream reader(kMaxUnit);
            const Read read = Feed(reader, SealAll(PiecesOf(stream, lengths)));
            std::vector<bool> got;
            const std::vector<bool> doubt = InDoubt(units, stream, ends);
            const testing::AssertionResult handedOn = OnlyUnitsSent(units, true, read, &got);
            // Where the stream ends in doubt (a reading ends it inside a unit), the units after the
            // last one handed on stay in doubt with it: the readings that part there are not
            // shown wrong before the stream's end.
            std::size_t tail = units.size() - 1;
            if (handedOn && read.result < 0)
                while (tail > 0 && !got[tail - 1])
                    --tail;
            std::size_t outOfDoubt = 0;
            for (std::size_t i = 0; handedOn && i + 1 < units.size(); ++i) {
                if (got[i])
                    continue;
                ++lostUnits;
                lostBytes += units[i].size();
                if (doubt[i] || i >= tail)
                    ++doubtful;
                else if (++outOfDoubt == 1)
                    std::printf("unit %zu of %zu lost out of doubt\n", i, units.size());
            }
            // Bodies of a few bytes leave more readings of the headers than the reader's bound (each
            // byte may be followed by up to 15 zeros, all of which a length may take): it refuses
            // the stream there, after what it has handed on.
            const bool refused = size < 8 && read.result == CSealedStream::SEALED_TOO_MUCH;
            if (refused) {
                ++refusals;
                outOfDoubt = 0;
            }
            const bool toldLoss = !read.losses.empty() || read.result < 0;
            EXPECT_TRUE(handedOn && outOfDoubt == 0 &&
                        (read.result == 0 || read.result == CSealedStream::SEALED_TWO_READINGS || refused) &&
                        (toldLoss || std::count(got.begin(), got.end(), false) == 0))
                << TableStreamName(which) << ", bodies of " << size << " after one of " << first << ": result "
                << read.result << ", " << outOfDoubt << " units lost out of doubt";
            ExpectWorkOfTheBytes(reader, read.fed);
            ++layoutsRead;
            if (HasFailure())
                return;
        }
    }
    std::printf("%s, bodies of %d-%d: %d layouts of %zu units (%zu bytes): %zu units (%zu bytes) lost but the last, "
                "%zu of them in doubt; %d refused within the bounds\n",
                TableStreamName(which), layouts.smallest, layouts.largest, layoutsRead, units.size(), stream.size(),
                lostUnits, lostBytes, doubtful, refusals);
}

std::string TableCaseName(const testing::TestParamInfo<SealedStreamTable::ParamType>& info)
{
    static const char* const streams[] = {"x264", "x264_wide", "no_zeros", "zeros"};
    return std::string(streams[std::get<0>(info.param)]) + "_bodies_" + std::get<1>(info.param).name;
}

constexpr std::size_t kShortStream = 6000;
constexpr std::size_t kLongStream = 80000;

INSTANTIATE_TEST_SUITE_P(
    Layouts, SealedStreamTable,
    testing::Combine(
        testing::Values(kX264, kX264Wide, kNoZeros, kZeros),
        testing::Values(TableLayouts{"1_16", 1, 16, kShortStream}, TableLayouts{"17_32", 17, 32, kShortStream},
                        TableLayouts{"33_48", 33, 48, kShortStream}, TableLayouts{"49_64", 49, 64, kShortStream},
                        TableLayouts{"512", 512, 512, kLongStream}, TableLayouts{"700", 700, 700, kLongStream},
                        TableLayouts{"1024", 1024, 1024, kLongStream}, TableLayouts{"1400", 1400, 1400, kLongStream},
                        TableLayouts{"4096", 4096, 4096, kLongStream}, TableLayouts{"8192", 8192, 8192, kLongStream},
                        TableLayouts{"32768", 32768, 32768, kLongStream})),
    TableCaseName);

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

// A reader dropped before its stream's end (the link starts over, the session ends) tells what it
// held as a loss after those not yet taken; the next body is read from a unit's header, its bytes
// counted from there.
TEST(SealedStream, a_reader_dropped_tells_the_units_it_held_after_the_losses_not_yet_taken)
{
    const std::string key = KeyFrame(0x60A0A000, Payload(40, 'k'));
    const std::string other = UnitFD(Payload(21, 'o'));
    const std::string two = UnitFD(std::string("ab\0cd", 5));
    const std::string trailing = UnitFD(std::string("abc\0", 4));
    const struct {
        const char* name;
        std::vector<std::string> bodies;
        std::string bytes;  // handed on before the drop
        std::vector<Told> losses;
    } cases[] = {
        {"nothing held", SealAll({key, other}), key + other, {}},
        {"a unit cut inside",
         SealAll({key, other.substr(0, 20)}),
         key,
         {{CSealedStream::SEALED_DROPPED, key.size(), 1, 20}}},
        {"a unit whose last byte may be data or padding: its zero is not counted",
         SealAll({key, trailing}),
         key,
         {{CSealedStream::SEALED_DROPPED, key.size(), 1, trailing.size() - 1}}},
        {"a loss not yet taken, then what is held",
         SealAll({key, two.substr(0, 11), two.substr(11), other.substr(0, 9)}),
         key,
         {{CSealedStream::SEALED_TWO_READINGS, key.size(), 1, two.size() - 1},
          {CSealedStream::SEALED_DROPPED, key.size(), 1, 9}}},
        {"a reader that refused the stream holds nothing", SealAll({key, "stray"}), key, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSealedStream reader(kMaxUnit);
        std::string bytes;
        for (const std::string& body : c.bodies)
            reader.Input(body.data(), static_cast<int>(body.size()), bytes);
        EXPECT_TRUE(bytes == c.bytes) << bytes.size() << " bytes";
        reader.DropHeld();
        EXPECT_TRUE(LossesAre(reader.TakeLosses(), c.losses));
        const Read read = Feed(reader, SealAll({other, two.substr(0, 11), two.substr(11), key}));
        EXPECT_EQ(read.result, 0);
        EXPECT_TRUE(read.bytes == other + key) << read.bytes.size() << " bytes";
        ASSERT_EQ(read.losses.size(), 1u);
        EXPECT_EQ(read.losses[0].at, other.size()) << "counted from the drop";
    }
}

// A reader that fails (no reading fits, the readings do not come down to one within the bounds,
// the stream's end leaves two) passes over what it held as it fails: the agreed bytes of a unit not
// yet whole and the units not yet decided, a loss for the code's reason after the units it writes
// out and the losses not yet taken, each byte told once. A failed reader holds nothing more: its
// drop, its next bodies and its end tell nothing again.
TEST(SealedStream, a_failing_reader_tells_the_units_it_held_once)
{
    const std::string key = KeyFrame(0x60A0A000, Payload(40, 'k'));
    const std::string other = UnitFD(Payload(21, 'o'));
    const std::string empty = UnitFD("");
    const std::string two = UnitFD(std::string("ab\0cd", 5));
    const std::string cut = KeyFrame(0x60A0A000, "abcdefg").substr(0, 20);
    // A key frame whose payload starts with a zero, its header cut after the fifth byte: a reading
    // that takes padding zeros into the header reads a length of 608 there and sits in that unit
    // until the stream's end shows it wrong, the key frame undecided until then.
    const std::string zeroFirst = KeyFrame(0x60A0A000, std::string("\0b", 2));
    const std::string emptyCut = empty.substr(0, 5);
    // A unit of 300,000 bytes whose first body ends in four zeros, then bodies of 15 bytes and one
    // zero: four readings, one for each count of the zeros, that no body tells apart.
    const std::string longHead = UnitFD("").substr(0, 4) + std::string("\xE0\x93\x04\0", 4) + "xxxx";
    const std::string fifteen = Payload(15, 'a') + std::string(1, '\0');
    const auto apart = [&](int bodies, const std::string& last) {
        std::vector<std::string> all{longHead + std::string(4, '\0')};
        all.insert(all.end(), static_cast<std::size_t>(bodies), fifteen);
        if (!last.empty())
            all.push_back(last);
        return all;
    };
    const auto then = [](std::vector<std::string> bodies, const std::string& last) {
        bodies.push_back(last);
        return bodies;
    };
    const std::string unpadded = Payload(16, 'k');
    std::vector<std::string> blanks{Sealed(UnitFD("").substr(0, 4) + std::string("\0\0\x3D\0", 4))};
    blanks.insert(blanks.end(), 1000, std::string(16, '\0'));
    const struct {
        const char* name;
        std::vector<std::string> bodies;  // as they come, padding included
        bool finish;
        int result;
        std::string bytes;
        std::vector<Told> losses;
    } cases[] = {
        {"a body without padding after a unit's first bytes: those bytes",
         then(SealAll({key, other.substr(0, 20)}), unpadded),
         false,
         CSealedStream::SEALED_NO_READING,
         key,
         {{CSealedStream::SEALED_NO_READING, key.size(), 1, 20}}},
        {"the stream ends inside a unit that the padding cannot complete",
         SealAll({key, other.substr(0, 12)}),
         true,
         CSealedStream::SEALED_NO_READING,
         key,
         {{CSealedStream::SEALED_NO_READING, key.size(), 1, 12}}},
        {"a body of no whole blocks while the readings of a long unit stay apart: its first bytes and every "
         "body after",
         apart(3, Payload(15, 'a')),
         false,
         CSealedStream::SEALED_NO_READING,
         "",
         {{CSealedStream::SEALED_NO_READING, 0, 1, longHead.size() + 3 * 15}}},
        {"readings of blank bodies that do not come down to one: the header's bytes, its last zero maybe padding",
         blanks,
         false,
         CSealedStream::SEALED_TOO_MUCH,
         "",
         {{CSealedStream::SEALED_TOO_MUCH, 0, 1, 7}}},
        {"more bodies held apart than the bounds: every one taken in, the last too",
         apart(16500, ""),
         false,
         CSealedStream::SEALED_TOO_MUCH,
         "",
         {{CSealedStream::SEALED_TOO_MUCH, 0, 1, longHead.size() + 16383 * 15}}},
        {"the end decides the unit before and leaves the last in doubt: the one goes out, the other is lost",
         SealAll({zeroFirst.substr(0, 5), zeroFirst.substr(5, 11), zeroFirst.substr(16) + emptyCut}),
         true,
         CSealedStream::SEALED_TWO_READINGS,
         zeroFirst,
         {{CSealedStream::SEALED_TWO_READINGS, zeroFirst.size(), 1, 4}}},
        {"the stream cut inside its last unit, which the padding's zeros would complete",
         SealAll({key, other + cut}),
         true,
         CSealedStream::SEALED_TWO_READINGS,
         key + other,
         {{CSealedStream::SEALED_TWO_READINGS, key.size() + other.size(), 1, cut.size()}}},
        {"units the end leaves undecided, none whole in every reading: both, the length's zeros maybe padding",
         SealAll({empty, other.substr(0, 12)}),
         true,
         CSealedStream::SEALED_NO_READING,
         "",
         {{CSealedStream::SEALED_NO_READING, 0, 2, 4 + 12}}},
        {"a loss not yet taken, then what is held",
         then(SealAll({key, two.substr(0, 11), two.substr(11), other.substr(0, 20)}), unpadded),
         false,
         CSealedStream::SEALED_NO_READING,
         key,
         {{CSealedStream::SEALED_TWO_READINGS, key.size(), 1, two.size() - 1},
          {CSealedStream::SEALED_NO_READING, key.size(), 1, 20}}},
        {"a refusal between units holds nothing",
         SealAll({key, "stray"}),
         false,
         CSealedStream::SEALED_NO_READING,
         key,
         {}},
        {"bytes that start no unit after a unit in its body: the unit, lost with them",
         SealAll({key, other + "stray"}),
         false,
         CSealedStream::SEALED_NO_READING,
         key,
         {{CSealedStream::SEALED_NO_READING, key.size(), 1, other.size() + 5}}},
        {"a body not sealed so, of whole units but a part of a block: its units",
         {Sealed(key), other + two},
         false,
         CSealedStream::SEALED_NO_READING,
         key,
         {{CSealedStream::SEALED_NO_READING, key.size(), 2, other.size() + two.size()}}},
        {"a body whose unit's start code begins with zeros of the padding before: the unit, from its header",
         SealAll({key, other.substr(2) + "stray"}),
         false,
         CSealedStream::SEALED_NO_READING,
         key,
         {{CSealedStream::SEALED_NO_READING, key.size(), 1, other.size() - 2 + 5}}},
        {"a body whose unit's start code came in the body before: the unit, from its header",
         SealAll({key, other.substr(0, 3), other.substr(3) + "stray"}),
         false,
         CSealedStream::SEALED_NO_READING,
         key,
         {{CSealedStream::SEALED_NO_READING, key.size(), 1, other.size() + 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSealedStream reader(kMaxUnit);
        const Read read = Feed(reader, c.bodies, c.finish);
        EXPECT_EQ(read.result, c.result);
        EXPECT_TRUE(read.bytes == c.bytes) << read.bytes.size() << " bytes";
        EXPECT_TRUE(LossesAre(read.losses, c.losses));
        ExpectWorkOfTheBytes(reader, read.fed);
        std::string more;
        EXPECT_EQ(reader.Input(c.bodies.front().data(), static_cast<int>(c.bodies.front().size()), more), c.result);
        EXPECT_EQ(reader.Finish(more), c.result);
        EXPECT_EQ(more, "");
        reader.DropHeld();
        EXPECT_TRUE(reader.TakeLosses().empty()) << "told once";
    }
}

// A unit passed over where the readings read on from a header whose first zero ends a body's data
// (a body whose last 16 bytes are padding keeps that zero among its bytes): the zero is the next
// unit's, which goes out whole, and not among the bytes the loss tells passed over. Found by the
// fuzz target: each byte sent is handed on or told lost once at most.
TEST(SealedStream, a_loss_before_a_header_begun_at_a_bodys_end_does_not_count_its_zero)
{
    const std::string key = KeyFrame(0x60A0A000, Payload(40, 'k'));
    const std::string other = UnitFD(Payload(21, 'o'));
    // Its zero may be data at the end of the first body or padding there, a zero of the second
    // body's padding then the payload's last byte: two readings, which meet at the next header.
    const std::string doubtful = UnitFD(std::string("ab\0", 3) + "cdefghijklmnopq");
    const std::string tail = doubtful.substr(11) + other.substr(0, 1);
    ASSERT_EQ(tail.size() % 16, 0u) << "padded with 16 zeros: the body keeps its last zero";
    CSealedStream reader(kMaxUnit);
    const Read read = Feed(reader, SealAll({key, doubtful.substr(0, 11), tail, other.substr(1), key}));
    EXPECT_EQ(read.result, 0);
    EXPECT_TRUE(read.bytes == key + other + key) << read.bytes.size() << " bytes";
    // The unit's bytes, its zero in doubt not counted.
    EXPECT_TRUE(LossesAre(read.losses, {{CSealedStream::SEALED_TWO_READINGS, key.size(), 1, doubtful.size() - 1}}));
}
