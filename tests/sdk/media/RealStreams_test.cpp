// The readers against streams from real encoders: ffmpeg with x264 and x265 makes them, ffprobe
// says what they are, streamgen wraps them in the device frame stream as a camera sends it.
#include "EncodedStreams.h"
#include "FrameUnits.h"

#include "../base/TempDir.h"
#include "base/OSUtils.h"
#include "media/H264Sps.h"
#include "media/H265Sps.h"
#include "media/MediaFile.h"
#include "media/Nalu.h"
#include "media/PrivateSei.h"
#include "media/STDStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace media_test;
using NSXPTL::FRAME_INFO;

namespace {

// One ffmpeg run and what ffprobe and the SPS readers are expected to say about its result.
struct Encoding {
    const char* name;
    const char* codec;
    const char* rate;
    int frames;
    std::vector<std::string> options;
    const char* profile;  // as ffprobe names it
    // Zero stands for a stream whose SPS gives no fixed rate; it is also set on the H.265 rows,
    // whose size reader returns no rate.
    int fixedRate;  // the frame rate the SPS reader must report
};

const std::vector<Encoding>& Encodings()
{
    // Built once and kept for the whole run, so the references that Named hands out stay valid.
    // Several tests count on the two 60-frame rows: a key interval of 50 puts key frames at
    // pictures 0 and 50 and leaves 10 pictures from the second one on, and leaving out B-frames
    // keeps the pictures in time order. The 30000/1001 row expects 29 because the rate is cut to a
    // whole number.
    static const std::vector<Encoding> all = {
        {"h264_high_25",
         "libx264",
         "25",
         60,
         {"-preset", "veryfast", "-profile:v", "high", "-g", "50", "-bf", "0", "-x264-params",
          "force-cfr=1:scenecut=0"},
         "High",
         25},
        {"h264_main_2997",
         "libx264",
         "30000/1001",
         12,
         {"-preset", "veryfast", "-profile:v", "main", "-g", "6", "-x264-params", "force-cfr=1"},
         "Main",
         29},
        {"h264_interlaced",
         "libx264",
         "25",
         6,
         {"-preset", "veryfast", "-profile:v", "high", "-flags", "+ildct", "-x264-params", "interlaced=1:force-cfr=1"},
         "High",
         25},
        {"h264_variable", "libx264", "25", 4, {"-preset", "veryfast", "-profile:v", "high"}, "High", 0},
        {"h265_main", "libx265", "25", 60, {"-preset", "ultrafast", "-g", "50", "-bf", "0"}, "Main", 0},
        {"h265_main10", "libx265", "25", 6, {"-preset", "ultrafast", "-pix_fmt", "yuv420p10le"}, "Main 10", 0},
    };
    return all;
}

// Gives the path of the encoded file, and an empty path when there is none, which the callers
// check before reading. Every row is made at 1920x1080.
std::string Encoded(const Encoding& e)
{
    return Encode(e.name, e.codec, 1920, 1080, e.rate, e.frames, e.options);
}

const Encoding& Named(const std::string& name)
{
    for (const Encoding& e : Encodings())
        if (name == e.name)
            return e;
    // A name that is not in the table is a mistake in the test itself, and there is no row to
    // return a reference to.
    std::abort();
}

// The frames of a whole stream fed in slices of the given size.
std::vector<Frame> Parse(const std::string& stream, int slice, RecordingOwner& owner)
{
    // The second argument is the largest unit the parser accepts; no picture in these streams may
    // exceed it.
    CSTDStream s(&owner, 4000000);
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < stream.size(); at += static_cast<std::size_t>(slice)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(slice), stream.size() - at));
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns the frames.
        EXPECT_EQ(s.PutData(stream.data() + at, n), 0);
        // Frames are taken out after each slice, as a live reader would do it. PopFrame holds back
        // the last whole unit, which is why the flush loop follows once the input has ended.
        while (FRAME_INFO* f = s.PopFrame())
            frames.emplace_back(f);
    }
    while (FRAME_INFO* f = s.PopFrameFlush())
        frames.emplace_back(f);
    return frames;
}

// Cuts zeros from both ends, so start codes of three and four bytes compare equal, and so does a
// zero counted to one picture or its neighbour. A string of zeros alone becomes empty.
std::string TrimZeros(const std::string& s)
{
    const auto first = s.find_first_not_of('\0');
    const auto last = s.find_last_not_of('\0');
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

}  // namespace

TEST(RealStreams, h264_sps_reader_agrees_with_ffprobe)
{
    for (const Encoding& e : Encodings()) {
        if (std::string(e.codec) != "libx264")
            continue;
        const std::string path = Encoded(e);
        ASSERT_FALSE(path.empty()) << e.name;
        auto probed = ProbeStream(path);
        ASSERT_EQ(probed["profile"], e.profile) << e.name;
        const std::string bytes = ReadFile(path);
        // The rate starts at -1 so that a reported 0 can be told from a rate that was not written.
        int width = 0, height = 0, rate = -1;
        ASSERT_EQ(FILE_LIB::GetH264PictureSize(U(bytes), static_cast<int>(bytes.size()), &width, &height, &rate), 0)
            << e.name;
        EXPECT_EQ(std::to_string(width), probed["width"]) << e.name;
        EXPECT_EQ(std::to_string(height), probed["height"]) << e.name;
        EXPECT_EQ(rate, e.fixedRate) << e.name;
        if (e.fixedRate) {
            const std::string fraction = probed["r_frame_rate"];
            const auto slash = fraction.find('/');
            // atoi stops at the slash, so "30000/1001" gives 30000 / 1001 = 29 in whole numbers,
            // the same cut the reader makes.
            EXPECT_EQ(rate, std::atoi(fraction.c_str()) / std::atoi(fraction.c_str() + slash + 1)) << e.name;
        }
        // Makes sure the encoder really produced fields. If it quietly fell back to progressive,
        // the interlaced size calculation would go untested.
        if (std::string(e.name) == "h264_interlaced")
            EXPECT_EQ(probed["field_order"], "tt");
        else
            EXPECT_EQ(probed["field_order"], "progressive") << e.name;
    }
}

TEST(RealStreams, h265_sps_reader_agrees_with_ffprobe)
{
    for (const char* name : {"h265_main", "h265_main10"}) {
        const Encoding& e = Named(name);
        const std::string path = Encoded(e);
        ASSERT_FALSE(path.empty()) << name;
        auto probed = ProbeStream(path);
        ASSERT_EQ(probed["profile"], e.profile);
        const std::string bytes = ReadFile(path);
        int width = 0, height = 0;
        ASSERT_EQ(FILE_LIB::GetH265PictureSize(U(bytes), static_cast<int>(bytes.size()), &width, &height), 0) << name;
        // The reader gives the coded size, before the conformance window (x265 codes 1080 lines
        // as 1088 and crops 8).
        EXPECT_EQ(std::to_string(width), probed["coded_width"]);
        EXPECT_EQ(std::to_string(height), probed["coded_height"]);
        EXPECT_EQ(probed["height"], "1080");
        int unit = 0, start = 0;
        // NAL unit type 33 is the H.265 sequence parameter set.
        const unsigned char* sps = FILE_LIB::FindH265Nalu(U(bytes), static_cast<int>(bytes.size()), &unit, &start, 33);
        ASSERT_TRUE(sps);
        FILE_LIB::H265SpsInfo info{};
        // The parser wants the SPS without its start code and two-byte NAL header: start covers
        // the one, 2 the other, and both come off the unit's length too.
        ASSERT_TRUE(FILE_LIB::ParseH265Sps(sps + start + 2, unit - start - 2, &info));
        // H.265 numbers its profiles: 1 is Main and 2 is Main 10.
        EXPECT_EQ(info.profile, std::string(name) == "h265_main" ? 1 : 2);
        EXPECT_EQ(std::to_string(info.level), probed["level"]);
    }
}

// Compares the record head built from an SPS with the one ffmpeg writes into an MP4 made from the
// same stream. Fields taken from the SPS must match; the others are held to fixed values.
TEST(RealStreams, hevc_record_head_matches_the_mp4_muxer_where_the_record_is_not_fixed)
{
    for (const char* name : {"h265_main", "h265_main10"}) {
        const std::string path = Encoded(Named(name));
        ASSERT_FALSE(path.empty());
        const std::string mp4 = WorkFolder() + "/" + name + ".mp4";
        // Copying the codec data instead of encoding again keeps the SPS the same on both sides.
        ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", path, "-c", "copy", mp4}), 0);
        const std::string box = ReadFile(mp4);
        const auto at = box.find("hvcC");
        ASSERT_NE(at, std::string::npos);
        // In an MP4 box the four type letters come right before the content, so the record starts
        // at + 4. Its first 23 bytes end with the count of parameter set arrays.
        const std::string muxed = box.substr(at + 4, 23);

        const std::string bytes = ReadFile(path);
        int unit = 0, start = 0;
        const unsigned char* sps = FILE_LIB::FindH265Nalu(U(bytes), static_cast<int>(bytes.size()), &unit, &start, 33);
        ASSERT_TRUE(sps);
        XData payload(reinterpret_cast<const char*>(sps) + start + 2, unit - start - 2, 1);
        XData record;
        ASSERT_TRUE(FILE_LIB::BuildHevcConfigRecord(&payload, &record));
        ASSERT_EQ(record.Size(), 23);
        const std::string ours(record.Data(), 23);
        // Version, the 12 profile bytes, chroma format and both depths come from the SPS.
        EXPECT_EQ(ours.substr(0, 13), muxed.substr(0, 13)) << name;
        // Bytes 16 to 18; bytes 13 to 15 and 19 to 22 are left out because there the muxer may
        // write other values.
        EXPECT_EQ(ours.substr(16, 3), muxed.substr(16, 3)) << name;
        // The rest is fixed: no segmentation or parallelism, no frame rate, 0 temporal layers,
        // 4-byte lengths, three arrays.
        const std::string depth = std::string(name) == "h265_main" ? "\xF8" : "\xFA";
        // Ten bytes complete the 23. The depth bytes hold the bit depth minus 8 in their low three
        // bits under five set ones: 8 bits give F8 and 10 bits FA. FD is chroma format 1, which is
        // 4:2:0, under six set bits.
        EXPECT_EQ(ours.substr(13), std::string("\xF0\x00\xFC\xFD", 4) + depth + depth + std::string("\0\0\3\3", 4));
    }
}

// Wraps one H.264 and one H.265 stream in both key frame layouts and checks every video frame
// against the packet ffprobe lists at the same index.
TEST(RealStreams, frame_stream_frames_agree_with_ffprobe_in_both_header_layouts)
{
    for (const char* name : {"h264_high_25", "h265_main"}) {
        const std::string path = Encoded(Named(name));
        ASSERT_FALSE(path.empty());
        const auto packets = ProbePackets(path);
        ASSERT_EQ(packets.size(), 60u) << name;
        const std::string annexb = ReadFile(path);
        for (bool extended : {false, true}) {
            std::vector<std::string> args = {
                "--codec", std::string(name).substr(0, 4), "--input", path, "--width", "1920", "--height", "1080",
                "--audio"};
            if (extended)
                args.push_back("--extended");
            const std::string stream = WrapStream(args, WorkFolder() + "/" + name + (extended ? ".ext" : ".std"));
            ASSERT_FALSE(stream.empty());
            RecordingOwner owner;
            const auto frames = Parse(stream, 4096, owner);
            EXPECT_TRUE(owner.errors.empty());
            // These lists only point into frames, which must stay alive and unchanged while they
            // are in use.
            std::vector<const FRAME_INFO*> video;
            std::vector<const FRAME_INFO*> audio;
            for (const auto& f : frames)
                (f->type == NSXPTL::FRAME_TYPE_VIDEO ? video : audio).push_back(f.get());
            ASSERT_EQ(video.size(), packets.size()) << name << extended;
            // The date and time that the first key frame of the wrapped stream carries.
            const std::int64_t start = LocalMs(2024, 7, 3, 15, 19, 37);
            std::string payloads;
            for (std::size_t i = 0; i < video.size(); ++i) {
                const FRAME_INFO& f = *video[i];
                // The same NAL units: ffmpeg's parser may give the first zero of a picture's
                // four-byte start code to the picture before it, which the camera sends whole.
                const std::string ours(reinterpret_cast<const char*>(f.payload),
                                       static_cast<std::size_t>(f.payloadLength));
                EXPECT_EQ(TrimZeros(ours),
                          TrimZeros(annexb.substr(static_cast<std::size_t>(packets[i].pos),
                                                  static_cast<std::size_t>(packets[i].size))))
                    << name << " frame " << i;
                // TrimZeros would hide any number of missing zeros, so the lengths may differ by
                // one byte at most.
                EXPECT_LE(std::abs(f.payloadLength - packets[i].size), 1);
                EXPECT_EQ(f.subtype == NSXPTL::FRAME_SUBTYPE_KEY, packets[i].key) << i;
                EXPECT_EQ(f.width, 1920);
                EXPECT_EQ(f.height, 1080);
                EXPECT_EQ(f.codec, std::string(name) == "h264_high_25" ? 2 : 3);
                // At 25 pictures a second each is 40 ms after the one before. Picture 50 is a key
                // frame with a date of its own, which must agree with the count: 50 * 40 = 2000
                // ms.
                EXPECT_EQ(f.timeStamp, start + static_cast<std::int64_t>(i) * 40) << name << " frame " << i;
                payloads.append(reinterpret_cast<const char*>(f.payload), static_cast<std::size_t>(f.payloadLength));
            }
            // Joined together the payloads are the encoder's file byte for byte, which settles
            // what the trimmed comparison left open.
            EXPECT_EQ(payloads, annexb);
            // One audio unit every 20 ms; the first one comes before any dated unit.
            ASSERT_EQ(audio.size(), 119u);
            // Starts at 1 because the first unit has no dated unit before it and follows another
            // rule for its time.
            for (std::size_t i = 1; i < audio.size(); ++i) {
                EXPECT_EQ(audio[i]->timeStamp, start + static_cast<std::int64_t>(i) * 20) << i;
                EXPECT_EQ(audio[i]->payloadLength, 160);
                // The generator numbers each audio unit in its first byte, so a lost, doubled or
                // reordered unit shows here.
                EXPECT_EQ(audio[i]->payload[0], static_cast<unsigned char>(i));
            }
            EXPECT_EQ(video[50]->second, 39);
        }
    }
}

TEST(RealStreams, resync_after_garbage_resumes_at_audio_and_waits_for_the_next_key_frame)
{
    const std::string path = Encoded(Named("h264_high_25"));
    ASSERT_FALSE(path.empty());
    const auto packets = ProbePackets(path);
    const std::string stream = WrapStream({"--codec", "h264", "--input", path, "--width", "1920", "--height", "1080",
                                           "--audio", "--garbage-after", "20", "--garbage-bytes", "5000"},
                                          WorkFolder() + "/garbage.std");
    ASSERT_FALSE(stream.empty());
    // The 5000 bytes of garbage need at least two slices of 4096 and five of 1000, so the search
    // for the next unit has to carry on across inputs.
    for (int slice : {4096, 1000, 65536}) {
        RecordingOwner owner;
        // With 0 as the owner's answer the parser looks for the next unit to resume at instead of
        // giving up.
        owner.answer = 0;
        const auto frames = Parse(stream, slice, owner);
        EXPECT_FALSE(owner.errors.empty());
        std::vector<int> videoSizes;
        int audioAfterGarbage = 0;
        for (const auto& f : frames) {
            // Seven pictures come out before the garbage and the next is number 50, so a count of
            // seven marks the audio that arrives in between.
            if (f->type == NSXPTL::FRAME_TYPE_VIDEO)
                videoSizes.push_back(f->payloadLength);
            else if (videoSizes.size() == 7)
                ++audioAfterGarbage;
        }
        // Two audio units go with each picture, so the garbage follows picture 7 (unit 23). That
        // picture is held when the fault comes and is lost; the rest of its key interval waits
        // for picture 50.
        std::vector<int> expected;
        for (std::size_t i = 0; i < packets.size(); ++i)
            if (i < 7 || i >= 50)
                expected.push_back(packets[i].size);
        EXPECT_EQ(videoSizes, expected) << slice;
        // Audio resumes right after the garbage, long before the key frame.
        EXPECT_GT(audioAfterGarbage, 50) << slice;
    }
}

TEST(RealStreams, other_frames_wait_for_a_key_frame_when_the_stream_starts_mid_interval)
{
    const std::string path = Encoded(Named("h264_high_25"));
    ASSERT_FALSE(path.empty());
    const std::string stream = WrapStream({"--codec", "h264", "--input", path, "--width", "1920", "--height", "1080"},
                                          WorkFolder() + "/plain.std");
    ASSERT_FALSE(stream.empty());
    RecordingOwner owner;
    const auto all = Parse(stream, 4096, owner);
    ASSERT_EQ(all.size(), 60u);
    // Join the stream at the third picture, as a viewer that connects late does.
    const auto joined = Parse(stream.substr(static_cast<std::size_t>(all[2]->position)), 4096, owner);
    // Pictures 2 to 49 depend on a key frame that was cut off and are dropped; 50 to 59 remain.
    ASSERT_EQ(joined.size(), 10u);
    EXPECT_EQ(joined[0]->subtype, NSXPTL::FRAME_SUBTYPE_KEY);
    EXPECT_EQ(joined[0]->payloadLength, all[50]->payloadLength);
}

// A media file is the units written one after another with nothing added, so it must equal the
// wrapped stream. That holds only because the stream begins with a key frame and Parse flushes the
// last unit, so no frame is missing.
TEST(RealStreams, media_file_holds_the_units_as_they_arrived)
{
    const std::string path = Encoded(Named("h265_main"));
    ASSERT_FALSE(path.empty());
    const std::string stream =
        WrapStream({"--codec", "h265", "--input", path, "--width", "1920", "--height", "1080", "--audio"},
                   WorkFolder() + "/file.std");
    ASSERT_FALSE(stream.empty());
    RecordingOwner owner;
    const auto frames = Parse(stream, 4096, owner);
    // Declared before the file, so it outlives the file object that writes into it.
    TempDir dir;
    std::unique_ptr<FILE_LIB::CMediaFile> file(FILE_LIB::CreateMediaFile((dir / "recording").c_str(), nullptr));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Open(), 0);
    for (const auto& f : frames)
        ASSERT_EQ(file->WriteFrame(f.get()), 0);
    EXPECT_EQ(file->GetFileSize(), static_cast<std::int64_t>(stream.size()));
    file->Close();
    // The name passed in has no extension; the file gets .H264 even though this stream is H.265.
    EXPECT_EQ(TempDir::read(dir / "recording.H264"), stream);
}

TEST(RealStreams, private_sei_rides_in_a_real_stream_that_ffprobe_still_reads)
{
    const std::string path = Encoded(Named("h264_variable"));
    ASSERT_FALSE(path.empty());
    const std::string bytes = ReadFile(path);
    // One layout-B record of 10 bytes: subtype 4, a zero, the size 6 in two little-endian bytes,
    // then the text.
    std::string info;
    info += '\x04';
    info += '\0';
    PutLe(info, 6, 2);
    info += "camera";
    std::string unit(static_cast<std::size_t>(FILE_LIB::GetPrivateSeiSize(static_cast<int>(info.size()), true)), '\0');
    ASSERT_TRUE(FILE_LIB::BuildPrivateSei(U(info), static_cast<int>(info.size()), true,
                                          reinterpret_cast<unsigned char*>(unit.data()),
                                          static_cast<int>(unit.size())));
    const std::string withSei = unit + bytes;
    const std::string seiPath = WorkFolder() + "/with_sei.h264";
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // ffprobe opens it.
    std::ofstream(seiPath, std::ios::binary) << withSei;
    // The same packet count shows that the SEI unit was taken as part of the first picture and not
    // as one of its own.
    EXPECT_EQ(ProbePackets(seiPath).size(), ProbePackets(path).size());
    int status = 0;
    Frame found(FILE_LIB::FindInfoFrameInSei(U(withSei), static_cast<int>(withSei.size()), &status, true));
    ASSERT_TRUE(found);
    // The status is the length of the SEI unit alone, though the encoder's whole stream follows it
    // in the buffer.
    EXPECT_EQ(status, static_cast<int>(unit.size()));
    EXPECT_EQ(found->subtype, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(found->payload), 6), "camera");
    // The encoder's own stream starts with its parameter sets: nothing to find, status untouched.
    status = 7;
    EXPECT_EQ(FILE_LIB::FindInfoFrameInSei(U(bytes), static_cast<int>(bytes.size()), &status, true), nullptr);
    EXPECT_EQ(status, 7);
}
