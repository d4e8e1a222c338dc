/*
 * Feeds hand-built units to CSTDStream and checks the frames that come out: their fields, time
 * stamps and order, and what is lost after a fault. PutData takes bytes cut anywhere, PopFrame
 * gives finished frames but holds back the last whole unit, and PopFrameFlush releases that one;
 * Drain makes these calls in this order for most tests. Key frames set the picture size, the codec
 * and the clock for the frames after them, and other pictures pass only once one has come. The
 * RecordingOwner notes each fault, and its answer decides whether the parser searches on or gives
 * up.
 */
#include "FrameUnits.h"
#include "sdk/app/TestZone.h"

#include "base/OSUtils.h"
#include "media/STDStream.h"
#include "media/XStreamParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace media_test;
using NSXPTL::FRAME_INFO;

namespace {

// The largest unit the parser accepts; a test that needs a lower limit gives its own.
constexpr int kMax = 4000000;
// The word packs, from the lowest bit up, seconds and minutes in 6 bits each, hours and days in 5
// each, the month in 4 and the years since 2000 in 6. Here that is 37, 19, 15, 3, 7 and 24.
// Seconds come lowest, so kWord + 2 is two seconds later as long as they stay below 60.
constexpr std::uint32_t kWord = 0x61C6F4E5;  // E5 F4 C6 61: 2024-07-03 15:19:37

// Without the flush the last whole unit stays in the parser, which the reset test needs.
std::vector<Frame> Drain(CStream& s, bool flush = true)
{
    std::vector<Frame> out;
    while (FRAME_INFO* f = s.PopFrame())
        out.emplace_back(f);
    if (flush)
        while (FRAME_INFO* f = s.PopFrameFlush())
            out.emplace_back(f);
    return out;
}

// Gives either the payload or the whole unit with its header, so that lengths and contents are
// compared in one step.
std::string FrameBytes(const FRAME_INFO& f, bool payloadOnly)
{
    return payloadOnly
        ? std::string(reinterpret_cast<const char*>(f.payload), static_cast<std::size_t>(f.payloadLength))
        : std::string(reinterpret_cast<const char*>(f.frame), static_cast<std::size_t>(f.frameLength));
}

}  // namespace

TEST(CSTDStream, block_below_sixteen_bytes_is_held_and_yields_nothing)
{
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    const std::string unit = UnitFD(Payload(4));
    // This is a whole unit, 8 header bytes and 4 of payload, but the parser waits for 16 bytes
    // before it reads a header.
    EXPECT_EQ(s.PutData(unit.data(), 12), 0);
    EXPECT_EQ(s.PopFrame(), nullptr);
    EXPECT_TRUE(owner.errors.empty());
}

TEST(CSTDStream, key_frame_header_gives_codec_size_rate_flags_and_date)
{
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    const std::string stream = UnitFC(0x52, 0x19, 0xF0, 0x87, kWord, Payload(100));
    ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
    auto frames = Drain(s);
    ASSERT_EQ(frames.size(), 1u);
    const FRAME_INFO& f = *frames[0];
    EXPECT_EQ(f.type, NSXPTL::FRAME_TYPE_VIDEO);
    EXPECT_EQ(f.subtype, NSXPTL::FRAME_SUBTYPE_KEY);
    EXPECT_EQ(f.codec, 2);
    // Sizes are kept in units of 8 pixels. The low half of 0x52 is codec 2; its high half adds 256
    // to both size bytes: (256 + 0xF0) * 8 = 3968 and (256 + 0x87) * 8 = 3128.
    EXPECT_EQ(f.width, 3968);
    EXPECT_EQ(f.height, 3128);
    // Byte 0x19 holds both the rate and the flags: its low bits are 25 and the top ones are clear.
    EXPECT_EQ(f.frameRate, 25);
    EXPECT_EQ(f.videoFlags, 0);
    EXPECT_EQ(f.keyByte, 0x52);
    // A key frame has 16 header bytes in front of the 100 of payload.
    EXPECT_EQ(f.frameLength, 116);
    EXPECT_EQ(f.payloadLength, 100);
    EXPECT_EQ(f.payload, f.frame + 16);
    EXPECT_EQ(std::vector<int>({f.year, f.month, f.day, f.hour, f.minute, f.second}),
              std::vector<int>({2024, 7, 3, 15, 19, 37}));
    EXPECT_EQ(f.timeStamp, LocalMs(2024, 7, 3, 15, 19, 37));
}

// Units of one hour share the conversion of its start: each must still come out as its own
// conversion would, in a zone with summer time too (it begins at 02:00 on 31 March 2024 and ends
// at 03:00 on 27 October 2024 there).
TEST(CSTDStream, each_key_frame_is_stamped_with_the_local_time_of_its_own_date_and_time)
{
    // The order jumps between hours and back, and to the same hour of another day, so a kept hour
    // start that is not renewed shows. In Berlin 02:30 on 31 March does not exist and the times
    // from 02:00 to 03:00 on 27 October occur twice. The last row uses 2063, the highest year six
    // bits can hold.
    const int times[][6] = {
        {2024, 7, 3, 15, 19, 37}, {2024, 7, 3, 15, 59, 59}, {2024, 7, 3, 15, 0, 0},     {2024, 7, 3, 16, 0, 1},
        {2024, 7, 4, 16, 0, 1},   {2024, 7, 3, 15, 30, 0},  {2024, 3, 31, 1, 59, 59},   {2024, 3, 31, 2, 30, 0},
        {2024, 3, 31, 3, 0, 0},   {2024, 3, 31, 3, 45, 10}, {2024, 10, 27, 2, 10, 0},   {2024, 10, 27, 2, 50, 0},
        {2024, 10, 27, 3, 5, 0},  {2024, 10, 27, 1, 5, 0},  {2063, 12, 31, 23, 59, 59},
    };
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        // Set before the parser runs and before LocalMs works out the expected times, so both use
        // the same zone.
        TestZone local(zone);
        RecordingOwner owner;
        CSTDStream s(&owner, kMax);
        std::string stream;
        for (const auto& t : times)
            stream += KeyFrame(NSXPTL::DateTimeToWord(t[0], t[1], t[2], t[3], t[4], t[5]), Payload(10));
        ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
        auto frames = Drain(s);
        ASSERT_EQ(frames.size(), std::size(times)) << zone;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const int* t = times[i];
            EXPECT_EQ(frames[i]->timeStamp, LocalMs(t[0], t[1], t[2], t[3], t[4], t[5])) << zone << " unit " << i;
        }
    }
}

TEST(CSTDStream, other_frames_are_stamped_from_the_key_frame_and_capped_at_the_key_interval)
{
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    std::string stream = KeyFrame(kWord, Payload(10));
    // Units of 16 bytes or more: a shorter last unit waits for the next one's header.
    for (int i = 0; i < 260; ++i)
        stream += UnitFD(Payload(8));
    ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
    auto frames = Drain(s);
    ASSERT_EQ(frames.size(), 261u);
    const std::int64_t base = frames[0]->timeStamp;
    // At 25 pictures a second the fifth picture after the key frame is 5 * 40 = 200 ms later.
    EXPECT_EQ(frames[5]->timeStamp, base + 200);
    EXPECT_EQ(frames[249]->timeStamp, base + 9960);
    // Number 250 would be at 10,000 ms, where the next key frame is due. Stamps stop 8 ms before
    // the end of the 10-second key interval, so time cannot overtake that key frame.
    EXPECT_EQ(frames[250]->timeStamp, base + 9992);
    EXPECT_EQ(frames[260]->timeStamp, base + 9992);
    // An FD unit says nothing about codec or size; these come from the key frame before it.
    EXPECT_EQ(frames[5]->codec, 2);
    EXPECT_EQ(frames[5]->width, 1920);
    EXPECT_EQ(frames[5]->height, 1080);
    EXPECT_EQ(frames[5]->subtype, NSXPTL::FRAME_SUBTYPE_OTHER);
    EXPECT_EQ(frames[5]->second, 37);
}

TEST(CSTDStream, frames_past_a_second_boundary_carry_the_local_date_of_their_own_time)
{
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    // 25 pictures and 50 audio blocks a second from 15:19:37: the stamps cross into 15:19:38 and
    // 15:19:39, pictures and audio each at their own pace.
    std::string stream = KeyFrame(kWord, Payload(10));
    for (int i = 0; i < 60; ++i) {
        stream += UnitFD(Payload(8));
        stream += UnitFA(14, 2, Payload(160));
        stream += UnitFA(14, 2, Payload(160));
    }
    ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
    const auto frames = Drain(s);
    // 1 key frame, 60 pictures and 120 audio blocks.
    ASSERT_EQ(frames.size(), 181u);
    std::vector<int> seconds;
    for (const Frame& f : frames) {
        // The date fields are worked out again from the frame's own stamp, so a date simply copied
        // from the key frame fails once the second changes.
        FRAME_INFO expected;
        expected.SetTime(f->timeStamp);
        EXPECT_EQ(std::vector<int>({f->year, f->month, f->day, f->hour, f->minute, f->second}),
                  std::vector<int>(
                      {expected.year, expected.month, expected.day, expected.hour, expected.minute, expected.second}))
            << "frame at " << f->timeStamp;
        seconds.push_back(f->second);
    }
    EXPECT_EQ(std::vector<int>(seconds.begin(), seconds.begin() + 4), (std::vector<int>{37, 37, 37, 37}));
    // The key frame is at index 0 and each round adds three frames, so index 76 opens round 25 and
    // is the 26th picture: 26 * 40 = 1040 ms.
    EXPECT_EQ(seconds[3 * 25 + 1], 38) << "the picture 1,040 ms after the first";
    // The last audio block is number 120, at 120 * 20 = 2400 ms.
    EXPECT_EQ(seconds.back(), 39);
}

TEST(CSTDStream, audio_of_160_bytes_runs_at_50_per_second_and_other_sizes_are_not_stamped)
{
    // 160 bytes of codec 14 or 10 last 20 ms, so the third block is 60 ms after the key frame.
    // Another size, or codec 7, gets the stamp 0. Codec 10 is reported as 22.
    struct Case {
        int codec, bytes;
        std::int64_t offsetOfThird;  // -1: time stamp 0
        int sampleRate, bits, reportedCodec;
    };
    const Case cases[] = {
        {14, 160, 60, 8000, 16, 14},
        {10, 160, 60, 8000, 16, 22},
        {14, 320, -1, 8000, 16, 14},
        {7, 160, -1, 8000, 8, 7},
    };
    for (const Case& c : cases) {
        RecordingOwner owner;
        CSTDStream s(&owner, kMax);
        std::string stream = KeyFrame(kWord, Payload(10));
        for (int i = 0; i < 3; ++i)
            stream += UnitFA(c.codec, 2, Payload(c.bytes));
        ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
        auto frames = Drain(s);
        ASSERT_EQ(frames.size(), 4u);
        // Index 0 is the key frame, so this is the third audio block.
        const FRAME_INFO& a = *frames[3];
        EXPECT_EQ(a.type, NSXPTL::FRAME_TYPE_AUDIO) << c.codec;
        EXPECT_EQ(a.timeStamp, c.offsetOfThird < 0 ? 0 : frames[0]->timeStamp + c.offsetOfThird) << c.codec;
        EXPECT_EQ(a.codec, c.reportedCodec);
        EXPECT_EQ(a.sampleRate, c.sampleRate);
        EXPECT_EQ(a.bitsPerSample, c.bits);
        EXPECT_EQ(a.channels, 1);
        EXPECT_EQ(a.frameRate, 3);  // the audio counter
        EXPECT_EQ(a.payloadLength, c.bytes);
    }
}

TEST(CSTDStream, rate_codes_map_to_sample_rates_and_back)
{
    const int rates[] = {4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
    for (int code = 1; code <= 9; ++code) {
        EXPECT_EQ(NSXPTL::AudioRateFromCode(code), rates[code - 1]);
        EXPECT_EQ(NSXPTL::AudioCodeFromRate(rates[code - 1]), code);
    }
    // A code outside 1 to 9 falls back to 8000, and an unknown rate to code 2, which is 8000
    // again, so both directions have the same default.
    EXPECT_EQ(NSXPTL::AudioRateFromCode(0), 8000);
    EXPECT_EQ(NSXPTL::AudioRateFromCode(10), 8000);
    EXPECT_EQ(NSXPTL::AudioCodeFromRate(12345), 2);
}

TEST(CSTDStream, other_video_frames_before_the_first_key_frame_are_dropped_but_audio_and_info_pass)
{
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    // An FD stands on each side of the audio and information units: neither of these opens the
    // gate, so both FDs are dropped and the first picture is the key frame.
    const std::string stream = UnitFD(Payload(20)) + UnitFA(14, 2, Payload(160)) + UnitF9(3, Payload(8)) +
        UnitFD(Payload(20)) + KeyFrame(kWord, Payload(30)) + UnitFD(Payload(21));
    ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
    auto frames = Drain(s);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0]->type, NSXPTL::FRAME_TYPE_AUDIO);
    EXPECT_EQ(frames[1]->type, NSXPTL::FRAME_TYPE_INFO);
    EXPECT_EQ(frames[1]->subtype, 3);
    EXPECT_EQ(frames[2]->subtype, NSXPTL::FRAME_SUBTYPE_KEY);
    EXPECT_EQ(frames[3]->payloadLength, 21);
}

TEST(CSTDStream, stream_fault_ends_the_feed_loses_the_held_unit_and_rearms_the_key_frame_gate)
{
    RecordingOwner owner;
    // An answer of -1 makes the fault end the feed: PutData returns the error and the rest of the
    // block is not searched.
    owner.answer = -1;
    CSTDStream s(&owner, kMax);
    const std::string good = KeyFrame(kWord, Payload(30)) + UnitFD(Payload(20));
    // 20 bytes are more than the 16 needed to judge a header, so the fault is found within this
    // same call.
    const std::string bad = good + std::string(20, 'x');
    EXPECT_EQ(s.PutData(bad.data(), static_cast<int>(bad.size())), CDataParser::DP_NO_UNIT_START);
    ASSERT_EQ(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0].first, CDataParser::DP_ERR_NO_UNIT_START);
    auto frames = Drain(s);
    ASSERT_EQ(frames.size(), 1u);  // the key frame; the FD held when the fault came is lost
    // The next block is read from its first byte; its other frames wait for a key frame.
    const std::string next =
        UnitFD(Payload(5)) + UnitFA(14, 2, Payload(160)) + KeyFrame(kWord + 2, Payload(9)) + UnitFD(Payload(8));
    ASSERT_EQ(s.PutData(next.data(), static_cast<int>(next.size())), 0);
    // The FD at the front is dropped although a key frame came before the fault: the fault closed
    // the gate again. The audio passes, and the FD after the new key frame does too.
    frames = Drain(s);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0]->type, NSXPTL::FRAME_TYPE_AUDIO);
    EXPECT_EQ(frames[1]->subtype, NSXPTL::FRAME_SUBTYPE_KEY);
    EXPECT_EQ(frames[2]->payloadLength, 8);
}

// Units its owner passed over between two inputs (each ending with a whole unit) are a fault in the
// stream there: the unit before is a frame, the video after waits for a key frame, audio and
// information go on, the audio counted from the last dated unit, or without a time (0) where none
// has come since the stream began (its first key frame among the units lost) until one comes.
TEST(CSTDStream, units_lost_between_inputs_rearm_the_key_frame_gate_and_leave_audio_its_count)
{
    // Used as the content of a kind-6 information unit, which dates the stream five seconds after
    // the key time.
    std::string date;
    PutLe(date, kWord + 5, 4);
    const std::int64_t key = LocalMs(2024, 7, 3, 15, 19, 37);
    // In the expected frames type 1 is video, 2 audio and 3 information. Each case feeds "before",
    // reports the loss, feeds "after" and reads all frames at the end.
    const struct {
        const char* name;
        std::string before, after;
        // type, payload length, time stamp
        std::vector<std::tuple<int, int, std::int64_t>> frames;
    } cases[] = {
        {"the unit before the loss is a frame; the pictures after it wait for a key frame",
         KeyFrame(kWord, Payload(10)) + UnitFD(Payload(11)),
         UnitFD(Payload(12)) + KeyFrame(kWord + 2, Payload(13)) + UnitFD(Payload(14)),
         {{1, 10, key}, {1, 11, key + 40}, {1, 13, key + 2000}, {1, 14, key + 2040}}},
        {"audio and information go on, the audio counted from the last dated unit",
         KeyFrame(kWord, Payload(10)) + UnitFA(14, 2, Payload(160)),
         UnitFA(14, 2, Payload(160)) + UnitF9(3, "i") + UnitFD(Payload(12)) + KeyFrame(kWord + 2, Payload(13)) +
             UnitFA(14, 2, Payload(160)),
         {{1, 10, key}, {2, 160, key + 20}, {2, 160, key + 40}, {3, 1, 0}, {1, 13, key + 2000}, {2, 160, key + 2020}}},
        {"the first key frame lost: audio has no time until a dated unit, which gives it one but not the "
         "pictures their key frame",
         "",
         UnitFA(14, 2, Payload(160)) + UnitF9(6, date) + UnitFA(14, 2, Payload(160)) + UnitFD(Payload(12)) +
             KeyFrame(kWord + 9, Payload(13)),
         {{2, 160, 0}, {3, 4, key + 5000}, {2, 160, key + 5020}, {1, 13, key + 9000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOwner owner;
        CSTDStream s(&owner, kMax);
        ASSERT_EQ(s.PutData(c.before.data(), static_cast<int>(c.before.size())), 0);
        // Has to be called at the point where the units are missing, between the two inputs; the
        // bytes themselves give no sign of the gap.
        s.LoseUnits();
        ASSERT_EQ(s.PutData(c.after.data(), static_cast<int>(c.after.size())), 0);
        auto frames = Drain(s);
        ASSERT_EQ(frames.size(), c.frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const FRAME_INFO& f = *frames[i];
            // Audio keeps its count over the gap: one block at 20 ms before it and one after give
            // 40 ms. A new dated unit starts the count again, so the first block after the key
            // frame at 2000 ms is at 2020.
            EXPECT_EQ(std::make_tuple(f.type, f.payloadLength, f.timeStamp), c.frames[i]) << "frame " << i;
        }
        EXPECT_TRUE(owner.errors.empty()) << "a loss told is no fault found in the bytes";
    }
}

// The device sends its stream again from a key unit (after a stall, a seek or on a new link): what
// the parser held of a unit is dropped, never the start of the unit sent again, and the seam is a
// fault in the stream: the held-back whole unit is a frame, the pictures after the seam wait for a
// key frame. The bytes dropped are told with where they came; a stream that had nothing yet has no
// seam (audio before its first dated unit keeps the time counted from 0).
TEST(CSTDStream, a_stream_started_over_drops_what_it_held_of_a_unit_and_reads_what_comes_from_its_header)
{
    // The sizes behind the expected values are 16 + 10 = 26 bytes for the key frame and 8 + 11 =
    // 19 for the picture, so a drop after both begins at offset 45.
    const std::string key = KeyFrame(kWord, Payload(10));
    const std::string picture = UnitFD(Payload(11));
    const std::string cut = UnitFD(Payload(50));
    const std::string audio = UnitFA(14, 2, Payload(160));
    // Opens with a picture that must not come out after a seam, because it stands before the key
    // frame.
    const std::string again = UnitFD(Payload(12)) + KeyFrame(kWord + 2, Payload(13)) + UnitFD(Payload(14));
    const struct {
        const char* name;
        std::string before, after;
        std::uint64_t dropped, at;
        // type, payload length
        std::vector<std::pair<int, int>> frames;
    } cases[] = {
        {"on a unit's boundary",
         key + picture,
         again,
         0,
         key.size() + picture.size(),
         {{1, 10}, {1, 11}, {1, 13}, {1, 14}}},
        {"inside a picture",
         key + picture + cut.substr(0, 30),
         again,
         30,
         key.size() + picture.size(),
         {{1, 10}, {1, 11}, {1, 13}, {1, 14}}},
        {"within a unit's first 16 bytes",
         key + picture + audio.substr(0, 12),
         again,
         12,
         key.size() + picture.size(),
         {{1, 10}, {1, 11}, {1, 13}, {1, 14}}},
        {"inside a key frame's header",
         key + picture + key.substr(0, 20),
         again,
         20,
         key.size() + picture.size(),
         {{1, 10}, {1, 11}, {1, 13}, {1, 14}}},
        {"nothing came yet", "", audio + again, 0, 0, {{2, 160}, {1, 13}, {1, 14}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOwner owner;
        CSTDStream s(&owner, kMax);
        ASSERT_EQ(s.PutData(c.before.data(), static_cast<int>(c.before.size())), 0);
        // A value that no case expects, so StartOver must write the offset even when it drops
        // nothing.
        std::uint64_t at = 12345;
        // Returns how many bytes of an unfinished unit were thrown away and sets "at" to where
        // they began in the stream. The whole unit held back before them is not counted and still
        // comes out as a frame.
        EXPECT_EQ(s.StartOver(at), c.dropped);
        EXPECT_EQ(at, c.at);
        ASSERT_EQ(s.PutData(c.after.data(), static_cast<int>(c.after.size())), 0);
        const auto frames = Drain(s);
        std::vector<std::pair<int, int>> got;
        for (const Frame& f : frames)
            got.emplace_back(f->type, f->payloadLength);
        EXPECT_EQ(got, c.frames);
        EXPECT_TRUE(owner.errors.empty()) << "a stream started over is no fault found in the bytes";
        // Differs from a reported loss: there audio without a dated unit is stamped 0, here the
        // first block gets 20 ms.
        if (c.before.empty()) {
            EXPECT_EQ(frames.front()->timeStamp, 20) << "no seam: audio is counted from 0 as ever";
        }
    }
    // The bytes before a drop are counted from where the stream last started over.
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    std::uint64_t at = 0;
    // A whole key frame and 5 bytes of a picture, fewer than its header needs.
    const std::string first = key + picture.substr(0, 5);
    ASSERT_EQ(s.PutData(first.data(), static_cast<int>(first.size())), 0);
    EXPECT_EQ(s.StartOver(at), 5u);
    EXPECT_EQ(at, key.size());
    const std::string second = key + picture + cut.substr(0, 40);
    ASSERT_EQ(s.PutData(second.data(), static_cast<int>(second.size())), 0);
    EXPECT_EQ(s.StartOver(at), 40u);
    // The offset is 45 again and not 26 + 45, since the key frame read before the first StartOver
    // no longer counts.
    EXPECT_EQ(at, key.size() + picture.size());
}

TEST(CSTDStream, resync_skips_to_the_next_audio_or_key_frame_never_to_another_frame)
{
    RecordingOwner owner;
    // With 0 as the answer the parser searches for a unit to resume at, and PutData still returns
    // 0.
    owner.answer = 0;
    CSTDStream s(&owner, kMax);
    const std::string lead = KeyFrame(kWord, Payload(30)) + UnitFD(Payload(20));
    const std::string garbage(37, 'g');
    // Only audio and key frames are accepted as a point to resume, since an FD would depend on
    // pictures that may be lost. The FD of 11 bytes therefore counts as garbage, and the one of 12
    // is read but stopped by the key frame gate.
    const std::string tail = UnitFD(Payload(11)) + UnitFA(14, 2, Payload(160)) + UnitFD(Payload(12)) +
        KeyFrame(kWord + 1, Payload(13)) + UnitFD(Payload(14));
    const std::string stream = lead + garbage + tail;
    ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
    auto frames = Drain(s);
    std::vector<int> payloads;
    for (const auto& f : frames)
        payloads.push_back(f->payloadLength);
    // The FD after the garbage is skipped with it; the FD after the audio waits for the key frame.
    EXPECT_EQ(payloads, std::vector<int>({30, 160, 13, 14}));
    // Skipped bytes count in the stream position; the FD held when the fault came is lost.
    EXPECT_EQ(frames[1]->position, static_cast<std::int64_t>(46 + garbage.size() + UnitFD(Payload(11)).size()));
}

TEST(CSTDStream, resync_never_reads_past_the_bytes_held)
{
    // Garbage ending in the first three bytes of a start code: the scan stops four bytes short.
    RecordingOwner owner;
    owner.answer = 0;
    CSTDStream s(&owner, kMax);
    std::string garbage(40, 'g');
    // These three bytes could begin a unit, but the type byte that decides is still missing, so
    // they must be kept for the next input.
    garbage += std::string("\0\0\1", 3);
    ASSERT_EQ(s.PutData(garbage.data(), static_cast<int>(garbage.size())), 0);
    // Supplies the missing type byte and the unit without its first four bytes, so that both
    // inputs joined hold one intact audio unit.
    const std::string rest = std::string("\xFA", 1) + UnitFA(14, 2, Payload(160)).substr(4) + KeyFrame(kWord, "k");
    ASSERT_EQ(s.PutData(rest.data(), static_cast<int>(rest.size())), 0);
    auto frames = Drain(s);
    // Had the three bytes been thrown away with the garbage, the audio unit would be lost and only
    // the key frame would come out.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->type, NSXPTL::FRAME_TYPE_AUDIO);
}

TEST(CSTDStream, the_same_interval_seen_four_times_becomes_the_key_interval)
{
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    std::string stream;
    const std::uint32_t word = NSXPTL::DateTimeToWord(2024, 7, 3, 15, 19, 30);
    // Key frames at seconds 30, 32, 34 and 36: four frames, but only three intervals between them.
    for (int i = 0; i < 4; ++i)
        stream += KeyFrame(word + 2 * i, Payload(3));
    ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
    Drain(s);
    // Three equal intervals are not enough, so the starting value of 10 seconds still holds.
    EXPECT_EQ(s.GetKeyInterval(), 10);
    const std::string fifth = KeyFrame(word + 8, Payload(3));
    ASSERT_EQ(s.PutData(fifth.data(), static_cast<int>(fifth.size())), 0);
    Drain(s);
    // The frame at second 38 completes the fourth interval of 2 seconds.
    EXPECT_EQ(s.GetKeyInterval(), 2);
    // From then on other frames are capped two seconds after the key frame.
    std::string more = KeyFrame(word + 10, Payload(3));
    for (int i = 0; i < 60; ++i)
        more += UnitFD(Payload(8));
    ASSERT_EQ(s.PutData(more.data(), static_cast<int>(more.size())), 0);
    auto frames = Drain(s);
    // The 60th picture would be at 2400 ms; the cap is 8 ms before the two-second interval ends.
    EXPECT_EQ(frames.back()->timeStamp, frames.front()->timeStamp + 1992);
}

TEST(CSTDStream, information_units_carry_their_kind_and_kind_6_dates_the_stream)
{
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    std::string date;
    PutLe(date, kWord, 4);
    // The first key frame carries another date on purpose, so the times below can only come from
    // the kind-6 unit. The key frame at the end lets the short units before it be read: with fewer
    // than 16 bytes behind their start they would wait.
    const std::string stream = KeyFrame(NSXPTL::DateTimeToWord(2024, 1, 1, 0, 0, 0), "k") + UnitF9(6, date + "xy") +
        UnitFD("a") + UnitF9(6, "ab") + UnitF9(4, "") + KeyFrame(kWord + 1, "z");
    ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
    auto frames = Drain(s);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[1]->type, NSXPTL::FRAME_TYPE_INFO);
    EXPECT_EQ(frames[1]->subtype, 6);
    EXPECT_EQ(frames[1]->timeStamp, LocalMs(2024, 7, 3, 15, 19, 37));
    // The information unit also sets the clock anew: the picture after it is counted 40 ms from
    // the new date and not from the key frame.
    EXPECT_EQ(frames[2]->timeStamp, LocalMs(2024, 7, 3, 15, 19, 37) + 40);
    // A kind-6 unit too short to hold a date word dates nothing and reads nothing beyond itself.
    EXPECT_EQ(frames[3]->timeStamp, 0);
    EXPECT_EQ(frames[3]->payloadLength, 2);
    EXPECT_EQ(frames[4]->payloadLength, 0);
    EXPECT_EQ(frames[4]->subtype, 4);
}

TEST(CSTDStream, every_unit_split_at_any_byte_gives_the_same_frames)
{
    // One unit of each of the five header kinds, 323 bytes in all. Each is longer than 16 bytes,
    // so even the last can be read without another unit after it.
    const std::string stream = UnitEC(240, 135, 25, 3, kWord, Payload(40, 'e')) + UnitFD(Payload(33, 'd')) +
        UnitFA(14, 2, Payload(160, 'a')) + KeyFrame(kWord + 1, Payload(17, 'k')) + UnitF9(5, Payload(9, 'i'));
    std::vector<std::string> expected;
    {
        // The frames of the undivided stream serve as the reference.
        RecordingOwner owner;
        CSTDStream s(&owner, kMax);
        ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
        for (const auto& f : Drain(s))
            expected.push_back(FrameBytes(*f, false));
    }
    ASSERT_EQ(expected.size(), 5u);
    // Starts at 1 and stops before the full size, so neither part is ever empty. The cuts fall
    // inside start codes, length fields and payloads alike.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        RecordingOwner owner;
        CSTDStream s(&owner, kMax);
        ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(cut)), 0) << cut;
        ASSERT_EQ(s.PutData(stream.data() + cut, static_cast<int>(stream.size() - cut)), 0) << cut;
        std::vector<std::string> got;
        for (const auto& f : Drain(s))
            got.push_back(FrameBytes(*f, false));
        ASSERT_EQ(got, expected) << "cut at " << cut;
    }
}

TEST(CSTDStream, extended_key_frame_layout_reads_its_packed_word)
{
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    const std::string stream = UnitEC(480, 270, 30, 3, kWord, Payload(40)) + UnitFD(Payload(8));
    ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
    auto frames = Drain(s);
    ASSERT_EQ(frames.size(), 2u);
    // The packed word keeps sizes in units of 8 pixels too: 480 * 8 = 3840 and 270 * 8 = 2160.
    EXPECT_EQ(frames[0]->width, 3840);
    EXPECT_EQ(frames[0]->height, 2160);
    EXPECT_EQ(frames[0]->frameRate, 30);
    EXPECT_EQ(frames[0]->codec, 3);
    EXPECT_EQ(frames[0]->payloadLength, 40);
    // The extended header is 24 bytes long, 8 more than the standard one.
    EXPECT_EQ(frames[0]->payload, frames[0]->frame + 24);
    EXPECT_EQ(frames[0]->second, 37);
    // The time step follows the key frame's rate: 1000 / 30 is 33 ms in whole numbers.
    EXPECT_EQ(frames[1]->timeStamp, frames[0]->timeStamp + 33);
}

TEST(CSTDStream, header_announcing_more_than_the_largest_unit_is_refused_before_any_copy)
{
    RecordingOwner owner;
    CSTDStream s(&owner, 1000);
    std::string huge = KeyFrame(kWord, "");
    // Bytes 12 to 14 are the length field, which now announces 16,777,215 bytes against a limit of
    // 1000. The block holds just the 16 header bytes, so the refusal cannot depend on any payload
    // arriving.
    huge[12] = '\xFF';
    huge[13] = '\xFF';
    huge[14] = '\xFF';
    EXPECT_EQ(s.PutData(huge.data(), static_cast<int>(huge.size())), CDataParser::DP_TOO_LARGE);
    ASSERT_EQ(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0].first, CDataParser::DP_ERR_TOO_LARGE);
    // The parser starts over with the next block.
    const std::string good = KeyFrame(kWord, Payload(900));
    EXPECT_EQ(s.PutData(good.data(), static_cast<int>(good.size())), 0);
    EXPECT_EQ(Drain(s).size(), 1u);
}

TEST(CSTDStream, pop_key_frame_drops_what_comes_before_it)
{
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    const std::string stream = KeyFrame(kWord, "a") + UnitFD("b") + UnitFA(14, 2, "c") + KeyFrame(kWord + 1, "dd") +
        UnitFD("e") + KeyFrame(kWord + 2, "f");
    ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
    // Looks through the waiting frames for the next key frame and throws away those it passes, so
    // they cannot be fetched afterwards.
    Frame first(s.PopKeyFrame());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payloadLength, 1);
    Frame second(s.PopKeyFrame());
    ASSERT_TRUE(second);
    // Two bytes of payload identify the second key frame; the picture "b" and the audio "c" were
    // dropped on the way to it.
    EXPECT_EQ(second->payloadLength, 2);
    EXPECT_EQ(s.PopKeyFrame(), nullptr);  // the last key frame is still held back
    // The search before this dropped "e", so the held-back key frame is the next and last to come
    // out.
    Frame last(s.PopFrameFlush());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->subtype, NSXPTL::FRAME_SUBTYPE_KEY);
}

TEST(CSTDStream, reset_forgets_the_clock_and_the_held_unit)
{
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    const std::string stream = KeyFrame(kWord, "a") + UnitFD("b");
    ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
    // Without the flush, so that a unit is still held when the reset comes.
    Drain(s, false);
    s.ResetStream();
    EXPECT_EQ(s.PopFrameFlush(), nullptr);
    const std::string more = UnitFA(14, 2, Payload(160)) + UnitFA(14, 2, Payload(160));
    ASSERT_EQ(s.PutData(more.data(), static_cast<int>(more.size())), 0);
    auto frames = Drain(s);
    ASSERT_EQ(frames.size(), 2u);
    // Counted from 0, since the key frame's date is gone: the first block is at 20 ms.
    EXPECT_EQ(frames[0]->timeStamp, 20);  // no base time any more
}

TEST(CSTDStream, packed_frames_parse_back_to_the_same_fields)
{
    // The descriptors set just the fields that their kind of header has room for. 2560 / 8 = 320
    // does not fit one byte, so the width also tests the extra size bits.
    NSXPTL::FRAME_INFO key;
    key.type = NSXPTL::FRAME_TYPE_VIDEO;
    key.subtype = NSXPTL::FRAME_SUBTYPE_KEY;
    key.codec = 3;
    key.frameRate = 30;
    key.width = 2560;
    key.height = 1440;
    key.videoFlags = 5;
    key.year = 2031;
    key.month = 12;
    key.day = 31;
    key.hour = 23;
    key.minute = 59;
    key.second = 58;
    NSXPTL::FRAME_INFO other;
    other.type = NSXPTL::FRAME_TYPE_VIDEO;
    other.subtype = NSXPTL::FRAME_SUBTYPE_OTHER;
    NSXPTL::FRAME_INFO audio;
    audio.type = NSXPTL::FRAME_TYPE_AUDIO;
    audio.codec = 14;
    audio.sampleRate = 16000;
    NSXPTL::FRAME_INFO info;
    info.type = NSXPTL::FRAME_TYPE_INFO;
    info.subtype = 5;

    std::string stream;
    // 70,000 bytes need the third byte of the key frame's length field. Each payload has its own
    // letter, so a mix-up shows.
    const std::string payloads[] = {Payload(70000, 'K'), Payload(12, 'O'), Payload(160, 'A'), Payload(9, 'I')};
    const NSXPTL::FRAME_INFO* descriptors[] = {&key, &other, &audio, &info};
    for (int i = 0; i < 4; ++i) {
        // Packing needs no stream object; it makes a frame with header and payload from a
        // descriptor and the bytes.
        Frame packed(CSTDStream::PackFrame(*descriptors[i], payloads[i].data(), static_cast<int>(payloads[i].size())));
        ASSERT_TRUE(packed);
        EXPECT_EQ(packed->payloadLength, static_cast<int>(payloads[i].size()));
        stream += FrameBytes(*packed, false);
    }
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    ASSERT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
    auto frames = Drain(s);
    ASSERT_EQ(frames.size(), 4u);
    const FRAME_INFO& k = *frames[0];
    EXPECT_EQ(k.subtype, NSXPTL::FRAME_SUBTYPE_KEY);
    EXPECT_EQ(k.codec, 3);
    EXPECT_EQ(k.frameRate, 30);
    EXPECT_EQ(k.width, 2560);
    EXPECT_EQ(k.height, 1440);
    EXPECT_EQ(k.videoFlags, 5);
    EXPECT_EQ(std::vector<int>({k.year, k.month, k.day, k.hour, k.minute, k.second}),
              std::vector<int>({2031, 12, 31, 23, 59, 58}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(FrameBytes(*frames[static_cast<std::size_t>(i)], true), payloads[i]) << i;
    // The second descriptor gave no codec, and its header has no place for one: the parser takes 3
    // from the key frame.
    EXPECT_EQ(frames[1]->codec, 3);
    EXPECT_EQ(frames[2]->sampleRate, 16000);
    EXPECT_EQ(frames[3]->subtype, 5);
}

TEST(CSTDStream, packing_refuses_payloads_its_length_field_cannot_hold)
{
    NSXPTL::FRAME_INFO audio;
    audio.type = NSXPTL::FRAME_TYPE_AUDIO;
    // Audio units have a length field of two bytes, so 65,535 is the most they can announce and
    // 65,536 is one too many.
    const std::string big = Payload(65536);
    EXPECT_EQ(CSTDStream::PackFrame(audio, big.data(), 65536), nullptr);
    Frame fits(CSTDStream::PackFrame(audio, big.data(), 65535));
    ASSERT_TRUE(fits);
    // Bytes 6 and 7 are that field, full to the last bit.
    EXPECT_EQ(fits->frame[6], 0xFF);
    EXPECT_EQ(fits->frame[7], 0xFF);
    EXPECT_EQ(CSTDStream::PackFrame(audio, big.data(), -1), nullptr);
}

TEST(FRAME_INFO, set_payload_length_writes_where_each_code_keeps_it)
{
    // "at" is the offset of the length field in the unit and "count" its size in bytes, which both
    // differ from one type code to another.
    struct Case {
        std::string unit;
        int at, count;
    };
    const Case cases[] = {
        {KeyFrame(kWord, Payload(3)), 12, 3},       {UnitFD(Payload(3)), 4, 3},
        {UnitFA(14, 2, Payload(3)), 6, 2},          {UnitF9(2, Payload(3)), 6, 2},
        {UnitEC(1, 1, 1, 1, 0, Payload(3)), 20, 3},
    };
    for (const Case& c : cases) {
        NSXPTL::FRAME_INFO f(c.unit.data(), static_cast<int>(c.unit.size()));
        // Deliberately not the true length of 3: the call must write the number into the header
        // whatever the payload is, and three different bytes reveal a wrong order or offset.
        f.payloadLength = 0x010203;
        ASSERT_EQ(f.SetPayloadLength(), 0);
        std::uint32_t v = 0;
        for (int i = 0; i < c.count; ++i)
            v |= static_cast<std::uint32_t>(f.frame[c.at + i]) << (8 * i);
        // A two-byte field keeps the low part, 0x0203, and loses the top byte without an error, so
        // callers must check the range first, as PackFrame does.
        EXPECT_EQ(v, c.count == 3 ? 0x010203u : 0x0203u) << std::hex << static_cast<int>(f.frame[3]);
    }
    NSXPTL::FRAME_INFO empty;
    EXPECT_EQ(empty.SetPayloadLength(), -1);
    // The field of a key frame is at bytes 12 to 14, beyond these 10 bytes, so writing it would
    // run past the end.
    NSXPTL::FRAME_INFO shortKey("\0\0\1\xFC\0\0\0\0\0\0", 10);
    EXPECT_EQ(shortKey.SetPayloadLength(), -1);
}

TEST(FRAME_INFO, copies_own_their_bytes_and_keep_every_field)
{
    const std::string unit = KeyFrame(kWord, Payload(20));
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    ASSERT_EQ(s.PutData(unit.data(), static_cast<int>(unit.size())), 0);
    Frame original(s.PopFrameFlush());
    ASSERT_TRUE(original);
    auto* copy = new NSXPTL::FRAME_INFO(*original);
    copy->AddRef();
    Frame held(copy);
    EXPECT_NE(copy->frame, original->frame);
    EXPECT_EQ(FrameBytes(*copy, false), unit);
    // The payload pointer must be moved into the copy's own buffer; taken over as it was, it would
    // point into the original's.
    EXPECT_EQ(copy->payload, copy->frame + 16);
    EXPECT_EQ(copy->width, 1920);
    EXPECT_EQ(copy->timeStamp, original->timeStamp);
    copy->Clear();
    EXPECT_EQ(copy->frame, nullptr);
    // Clear gives up the bytes but leaves the descriptive fields as they were.
    EXPECT_EQ(copy->frameRate, 25);
}

TEST(XStreamParser, passes_blocks_and_frames_through_its_stream)
{
    RecordingOwner owner;
    NSXPTL::XStreamParser parser(&owner, kMax);
    EXPECT_EQ(parser.GetFormat(), 8);
    // The second FD is the last unit and so is the one held back, which gives PopFrame nothing
    // after the first.
    const std::string stream = KeyFrame(kWord, "a") + UnitFD(Payload(10)) + UnitFD(Payload(11));
    ASSERT_EQ(parser.InputData(stream.data(), static_cast<int>(stream.size())), 0);
    // The key frame is at the front, so this search drops nothing and both pictures are still
    // there.
    Frame key(parser.PopKeyFrame());
    ASSERT_TRUE(key);
    Frame other(parser.PopFrame());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->payloadLength, 10);
    EXPECT_EQ(parser.PopFrame(), nullptr);
    Frame last(parser.PopFrameFlush());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->subtype, NSXPTL::FRAME_SUBTYPE_OTHER);
    // Called with no frames left, which must be harmless.
    parser.ClearFrames();
}

TEST(CSTDStream, a_unit_far_larger_than_one_input_gathered_from_small_pieces_is_exact)
{
    // 1.5 MB of payload outgrows the gathering buffer's first block twice; every byte differs from
    // its neighbours, so a piece copied to the wrong place shows.
    std::string payload(1500000, '\0');
    // i * 7 alone repeats every 256 bytes; the slowly growing i / 251 breaks that pattern, so a
    // piece that lands 256 bytes off is noticed too.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 + i / 251);
    const std::string key = KeyFrame(kWord, payload);
    const std::string audio = UnitFA(14, 2, Payload(160, 'a'));
    const std::string stream = key + audio + KeyFrame(kWord + 1, Payload(5, 'k'));
    // 65,537 is one more than a power of two, so its cuts move by a byte each time against any
    // block of such a size.
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{4096}, std::size_t{65537}}) {
        RecordingOwner owner;
        CSTDStream s(&owner, kMax);
        for (std::size_t at = 0; at < stream.size(); at += piece)
            ASSERT_EQ(s.PutData(stream.data() + at, static_cast<int>(std::min(piece, stream.size() - at))), 0);
        const auto frames = Drain(s);
        ASSERT_EQ(frames.size(), 3u) << piece;
        EXPECT_EQ(FrameBytes(*frames[0], false), key) << piece;
        EXPECT_EQ(FrameBytes(*frames[0], true), payload) << piece;
        EXPECT_EQ(FrameBytes(*frames[1], false), audio) << piece;
        // The position is the offset in the whole stream, 1,500,016 here, and may not depend on
        // how the input was cut.
        EXPECT_EQ(frames[1]->position, static_cast<std::int64_t>(key.size())) << piece;
    }
}

TEST(CSTDStream, a_reset_while_a_unit_is_gathered_drops_it_and_the_next_unit_reads_clean)
{
    RecordingOwner owner;
    CSTDStream s(&owner, kMax);
    const std::string big = KeyFrame(kWord, Payload(300000, 'x'));
    // A third of the unit: its header is read and the gathering is under way when the reset comes.
    ASSERT_EQ(s.PutData(big.data(), 100000), 0);
    s.Reset();
    // If the parser still waited for the rest of the large unit, it would swallow these bytes as
    // payload.
    const std::string next = KeyFrame(kWord + 1, Payload(9, 'n')) + UnitFA(14, 2, Payload(160, 'a'));
    ASSERT_EQ(s.PutData(next.data(), static_cast<int>(next.size())), 0);
    const auto frames = Drain(s);
    ASSERT_EQ(frames.size(), 2u);
    // The payload is the new unit's own, with none of the "x" bytes gathered before the reset.
    EXPECT_EQ(FrameBytes(*frames[0], true), Payload(9, 'n'));
}
