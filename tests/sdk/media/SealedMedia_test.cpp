// A session's sealed media read back into its frame parser: each loss a fault in the stream at its
// place among the units handed on, and the losses logged at a bounded rate with their counts whole.
// Bodies built unit by unit and sealed as the cipher pads them; the log read from the console.
#include "FrameUnits.h"
#include "../base/HeldTickClock.h"
#include "../base/StdoutCapture.h"

#include "base/XLog.h"
#include "media/STDStream.h"
#include "media/SealedMedia.h"
#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace media_test;
using NSXPTL::FRAME_INFO;

namespace {

constexpr int kMaxUnit = 4000000;
constexpr std::uint32_t kWord = 0x61C6F4E5;  // 2024-07-03 15:19:37

std::string Sealed(const std::string& data)
{
    return data + std::string(16 - data.size() % 16, '\0');
}

// A unit with a zero of its own at cut - 1, in two bodies, the first ending on that zero and the
// second with room for it among two zeros of padding at least: two readings fit it alike, and it is
// passed over once the next body shows them come to one place.
std::vector<std::string> InDoubt(const std::string& unit, std::size_t cut)
{
    return {Sealed(unit.substr(0, cut)), Sealed(unit.substr(cut))};
}

const std::string& Doubtful()
{
    static const std::string unit = UnitFD(std::string("ab\0cd", 5));
    return unit;
}

struct LogLine {
    unsigned long long units = 0, places = 1;
};

// The loss lines of session 7 on the console.
std::vector<LogLine> LossLines(const std::string& text)
{
    static const std::regex line(R"(media session 7 passes over (\d+) units \(\d+ bytes\) of its messages 1412 )"
                                 R"((?:in (\d+) places|after))");
    std::vector<LogLine> lines;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        LogLine l;
        l.units = std::stoull((*it)[1]);
        if ((*it)[2].matched)
            l.places = std::stoull((*it)[2]);
        lines.push_back(l);
    }
    return lines;
}

class SealedMediaTest : public testing::Test {
protected:
    void SetUp() override
    {
        XBASIC::InitLogBuffer();
        XB_LogSetLevel(1, 3);
    }
    void TearDown() override { XB_LogSetLevel(0, 4); }

    // Feeds the bodies; the frames the parser then has.
    std::vector<Frame> Feed(ULVR_LIB::CSealedMedia& media, CSTDStream& parser, const std::vector<std::string>& bodies)
    {
        std::vector<Frame> frames;
        for (const std::string& body : bodies) {
            int parsed = 0;
            EXPECT_EQ(media.Input(parser, 1412, body.data(), static_cast<int>(body.size()), parsed), 0);
            EXPECT_EQ(parsed, 0);
            while (FRAME_INFO* f = parser.PopFrameFlush())
                frames.emplace_back(f);
        }
        return frames;
    }

    RecordingOwner owner;
};

}  // namespace

// The units before a loss reach the parser ahead of the fault, those after it behind: the pictures
// after a loss wait for the next key frame, the audio goes on; without a time where the stream's
// first key frame was lost.
TEST_F(SealedMediaTest, each_loss_is_a_fault_for_the_parser_at_its_place_among_the_units_read_back)
{
    const std::string key = KeyFrame(kWord, Payload(30, 'k'));
    const std::string keyInDoubt = KeyFrame(kWord, std::string("ab\0cd", 5));
    const std::string key2 = KeyFrame(kWord + 2, Payload(31, 'l'));
    const std::string before = UnitFD(Payload(20, 'b'));
    const std::string after = UnitFD(Payload(21, 'a'));
    const std::string audio = UnitFA(14, 2, Payload(160, 'u'));
    const std::string last = UnitFD(Payload(22, 'z'));
    const std::int64_t second = LocalMs(2024, 7, 3, 15, 19, 39);
    const struct {
        const char* name;
        std::vector<std::string> bodies;
        std::vector<std::string> frames;
        std::vector<std::int64_t> stamps;
    } cases[] = {
        {"a picture passed over",
         {Sealed(key + before), InDoubt(Doubtful(), 11)[0], InDoubt(Doubtful(), 11)[1], Sealed(after + audio),
          Sealed(key2 + audio + last)},
         {key, before, audio, key2, audio, last},
         {LocalMs(2024, 7, 3, 15, 19, 37), LocalMs(2024, 7, 3, 15, 19, 37) + 40, LocalMs(2024, 7, 3, 15, 19, 37) + 20,
          second, second + 20, second + 40}},
        {"the stream's first key frame passed over",
         {InDoubt(keyInDoubt, 19)[0], InDoubt(keyInDoubt, 19)[1], Sealed(before + audio), Sealed(key2 + last)},
         {audio, key2, last},
         {0, second, second + 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSTDStream parser(&owner, kMaxUnit);
        ULVR_LIB::CMediaLosses losses(0, 7);
        ULVR_LIB::CSealedMedia media(losses, kMaxUnit);
        StdoutCapture out;
        const std::vector<Frame> frames = Feed(media, parser, c.bodies);
        std::vector<std::string> handed;
        std::vector<std::int64_t> stamps;
        for (const Frame& f : frames) {
            handed.emplace_back(reinterpret_cast<const char*>(f->frame), static_cast<std::size_t>(f->frameLength));
            stamps.push_back(f->timeStamp);
        }
        EXPECT_EQ(handed, c.frames);
        EXPECT_EQ(stamps, c.stamps);
        const std::string text = out.Text();
        const std::vector<LogLine> lines = LossLines(text);
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_EQ(lines[0].units, 1u);
    }
}

// A flood of losses: the first ones each in a line at once, then one line for those that came while
// no line was allowed, once one is again (one more each interval of the tick clock), and at the end
// one for those left; no more lines than the allowance gives, and the units the lines count are
// every unit passed over.
TEST_F(SealedMediaTest, losses_are_logged_at_a_bounded_rate_first_each_then_together_with_their_counts_whole)
{
    // The clock moves only at the test's step: the first losses find the allowance whole and the
    // held-back ones wait for that step, however long the machine takes to read them.
    sdktest::HeldTickClock held;
    const std::uint64_t began = sys::tick_ms();
    CSTDStream parser(&owner, kMaxUnit);
    StdoutCapture out;
    std::uint64_t lost = 0;
    {
        ULVR_LIB::CMediaLosses losses(0, 7);
        ULVR_LIB::CSealedMedia media(losses, kMaxUnit);
        const auto lose = [&](int units) {
            std::vector<std::string> bodies;
            for (int i = 0; i < units; ++i)
                for (const std::string& body : InDoubt(Doubtful(), 11))
                    bodies.push_back(body);
            Feed(media, parser, bodies);
            lost += static_cast<std::uint64_t>(units);
        };
        lose(50);
        const std::vector<LogLine> first = LossLines(out.Peek());
        ASSERT_GE(first.size(), static_cast<std::size_t>(ULVR_LIB::CMediaLosses::kLinesAtOnce));
        for (int i = 0; i < ULVR_LIB::CMediaLosses::kLinesAtOnce; ++i)
            EXPECT_EQ(first[static_cast<std::size_t>(i)].places, 1u) << "the first losses each in a line of its own";
        // An interval on: the losses held back go out together at the next tick.
        sys::advance_tick_for_test(ULVR_LIB::CMediaLosses::kLineIntervalS * 1000);
        losses.Tick();
        const std::vector<LogLine> ticked = LossLines(out.Peek());
        ASSERT_GT(ticked.size(), first.size());
        EXPECT_GT(ticked.back().places, 1u) << "told together";
        lose(30);
        // However many came, the end tells those held back, the last unit (still in doubt) too.
        media.Drop(nullptr);
        losses.Tick(true);
    }
    const std::vector<LogLine> lines = LossLines(out.Text());
    unsigned long long units = 0, places = 0;
    for (const LogLine& l : lines) {
        units += l.units;
        places += l.places;
    }
    EXPECT_EQ(units, lost) << "every unit passed over is counted";
    EXPECT_EQ(places, lost);
    const std::uint64_t intervals = (sys::tick_ms() - began) / (ULVR_LIB::CMediaLosses::kLineIntervalS * 1000u);
    EXPECT_LE(lines.size(), ULVR_LIB::CMediaLosses::kLinesAtOnce + intervals + 1) << "within the allowance";
}

// Losses that come no faster than the allowance gives back are each named in a line of their own.
TEST_F(SealedMediaTest, losses_spread_over_time_are_each_named)
{
    CSTDStream parser(&owner, kMaxUnit);
    StdoutCapture out;
    ULVR_LIB::CMediaLosses losses(0, 7);
    ULVR_LIB::CSealedMedia media(losses, kMaxUnit);
    for (int i = 0; i < 3 * ULVR_LIB::CMediaLosses::kLinesAtOnce; ++i) {
        Feed(media, parser, InDoubt(Doubtful(), 11));
        sys::advance_tick_for_test(ULVR_LIB::CMediaLosses::kLineIntervalS * 1000);
    }
    // The last one is told as the reader is dropped.
    media.Drop(nullptr);
    losses.Tick(true);
    const std::vector<LogLine> lines = LossLines(out.Text());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(3 * ULVR_LIB::CMediaLosses::kLinesAtOnce));
    for (const LogLine& l : lines)
        EXPECT_EQ(l.places, 1u);
}

// A reader that fails while it holds units passes them over: the log names them with the reason
// the reading ended, and the parser hears the fault after the units handed on before it.
TEST_F(SealedMediaTest, a_reader_that_fails_holding_a_unit_names_it_in_the_log)
{
    const std::string key = KeyFrame(kWord, Payload(30, 'k'));
    const std::string before = UnitFD(Payload(20, 'b'));
    const std::string held = UnitFD(Payload(21, 'h'));
    CSTDStream parser(&owner, kMaxUnit);
    StdoutCapture out;
    ULVR_LIB::CMediaLosses losses(0, 7);
    ULVR_LIB::CSealedMedia media(losses, kMaxUnit);
    std::vector<std::string> handed;
    const auto input = [&](const std::string& body) {
        int parsed = 0;
        const int read = media.Input(parser, 1412, body.data(), static_cast<int>(body.size()), parsed);
        EXPECT_EQ(parsed, 0);
        while (FRAME_INFO* f = parser.PopFrameFlush()) {
            const Frame frame(f);
            handed.emplace_back(reinterpret_cast<const char*>(f->frame), static_cast<std::size_t>(f->frameLength));
        }
        return read;
    };
    EXPECT_EQ(input(Sealed(key + before)), 0);
    EXPECT_EQ(input(Sealed(held.substr(0, 20))), 0);
    // A body without padding: the cipher did not seal it so.
    EXPECT_EQ(input(Payload(16, 'x')), CSealedStream::SEALED_NO_READING);
    EXPECT_EQ(handed, (std::vector<std::string>{key, before}));
    const std::string text = out.Text();
    const std::string line = "media session 7 passes over 1 units (20 bytes) of its messages 1412 after " +
        std::to_string(key.size() + before.size()) +
        " bytes: " + CSealedStream::Reason(CSealedStream::SEALED_NO_READING);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(LossLines(text).size(), 1u) << text;
    // The pictures after the fault wait for a key frame.
    ASSERT_GE(parser.InputData(before.data(), static_cast<int>(before.size())), 0);
    ASSERT_GE(parser.InputData(key.data(), static_cast<int>(key.size())), 0);
    std::vector<std::string> after;
    while (FRAME_INFO* f = parser.PopFrameFlush()) {
        const Frame frame(f);
        after.emplace_back(reinterpret_cast<const char*>(f->frame), static_cast<std::size_t>(f->frameLength));
    }
    EXPECT_EQ(after, std::vector<std::string>{key});
}
