// The stream-format readers on real encoder output: the NAL search over a 100 MB Annex B buffer
// beside a memchr scan of the same bytes (target: 2x or less), emulation prevention in MB/s and
// its worst case (runs of 00 00 03, which must stay linear), microseconds per SPS, and the media
// file writer beside raw fwrite of the same buffers. ffmpeg with x264/x265 makes the streams.
#include "ratio_reporter.h"

#include "media/H264Sps.h"
#include "media/H265Sps.h"
#include "media/MediaFile.h"
#include "media/Nalu.h"
#include "platform/sys/process.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

// The directory is made on the first call and its path kept for the whole process, so the streams
// and the files written by the writer cases share it, and main can remove everything at once.
// mkdtemp replaces the X's inside the string it is given, so the pattern has to be a mutable
// local.
std::string Folder()
{
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "ulvar-bench-XXXXXX").string();
        return mkdtemp(pattern.data()) ? pattern : std::string();
    }();
    return path;
}

// The codec is ffmpeg's encoder name, and the extension of the file name makes ffmpeg write a raw
// elementary stream. A file that is already there is read back without encoding again. Where
// ffmpeg can't be run, no file appears, the read yields nothing and the caller gets an empty
// buffer.
Bytes Encode(const std::string& codec, const std::string& name)
{
    const std::string path = Folder() + "/" + name;
    if (!std::filesystem::exists(path)) {
        std::string output;
        // 60 pictures at 25 a second are 2.4 seconds of video. With at most 50 pictures between
        // key frames, pictures 0 and 50 at the latest start a new group, so the stream holds more
        // than one key frame. There are no B-frames.
        sys::run_process({"ffmpeg",    "-nostdin", "-loglevel",
                          "error",     "-y",       "-f",
                          "lavfi",     "-i",       "testsrc2=size=1920x1080:rate=25",
                          "-frames:v", "60",       "-c:v",
                          codec,       "-preset",  "veryfast",
                          "-bf",       "0",        "-g",
                          "50",        path},
                         output, 300000);
    }
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Bytes& H264()
{
    static const Bytes bytes = Encode("libx264", "bench.h264");
    return bytes;
}

const Bytes& H265()
{
    static const Bytes bytes = Encode("libx265", "bench.h265");
    return bytes;
}

// The real stream repeated to 100 MB.
const Bytes& Large()
{
    static const Bytes bytes = [] {
        Bytes out;
        const Bytes& one = H264();
        // An empty stream must leave here: adding nothing would never bring the size to the limit
        // and the loop below would not end.
        if (one.empty())
            return out;
        out.reserve(100u << 20);
        // Only whole copies are added, so the buffer ends at a unit's end and stays within
        // 104857600 bytes. A stream of 3000000 bytes fits 34 times, which gives 102000000.
        while (out.size() + one.size() <= 100u << 20)
            out.insert(out.end(), one.begin(), one.end());
        return out;
    }();
    return bytes;
}

// Counts the bytes of value 1. Each Annex B start code ends in such a byte, so a search that looks
// for start codes has at least these places to examine, which makes the scan a fair floor for
// find_h264_nalu.
void memchr_scan(benchmark::State& state)
{
    const Bytes& b = Large();
    for (auto _ : state) {
        std::size_t ones = 0;
        const unsigned char* p = b.data();
        const unsigned char* end = p + b.size();
        // The scan goes on one byte past each hit. When the last hit is the buffer's last byte,
        // the remaining length is 0 and memchr returns null, which ends the loop.
        while ((p = static_cast<const unsigned char*>(std::memchr(p, 1, static_cast<std::size_t>(end - p))))) {
            ++ones;
            ++p;
        }
        benchmark::DoNotOptimize(ones);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

void find_h264_nalu(benchmark::State& state)
{
    const Bytes& b = Large();
    for (auto _ : state) {
        // nal_unit_type 0 is unused: the search walks every unit to the end.
        int unit = 0, start = 0;
        benchmark::DoNotOptimize(FILE_LIB::FindH264Nalu(b.data(), static_cast<int>(b.size()), &unit, &start, 0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

// The first slice unit of the stream (the IDR picture's data), with its start code.
Bytes IdrUnit()
{
    const Bytes& b = H264();
    int unit = 0, start = 0;
    // Type 5 is an IDR slice. The unit length that comes back includes the start code, so the copy
    // can begin at the returned pointer. With no stream there is no such unit and the result is
    // empty.
    const unsigned char* idr = FILE_LIB::FindH264Nalu(b.data(), static_cast<int>(b.size()), &unit, &start, 5);
    return idr ? Bytes(idr, idr + unit) : Bytes();
}

void add_emulation_prevention(benchmark::State& state)
{
    const Bytes raw = IdrUnit();
    // Escaping adds at most one byte for every two, so twice the input is more than enough, and
    // the 16 bytes keep the buffer non-empty when there is no stream. The input is a unit the
    // encoder has already escaped, with its start code: it serves as a realistic mix of bytes, not
    // to produce a unit for decoding.
    Bytes out(raw.size() * 2 + 16);
    for (auto _ : state)
        benchmark::DoNotOptimize(FILE_LIB::AddEmulationPrevention(raw.data(), static_cast<int>(raw.size()), out.data(),
                                                                  static_cast<int>(out.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}

void remove_emulation_prevention(benchmark::State& state)
{
    const Bytes escaped = IdrUnit();
    // Removal only drops bytes, so a buffer of the input's size is enough.
    Bytes out(escaped.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            FILE_LIB::RemoveEmulationPrevention(escaped.data(), static_cast<int>(escaped.size()), out.data()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * escaped.size()));
}

// The worst case of the in-place removal: nothing but 00 00 03.
void remove_in_place_worst_case(benchmark::State& state)
{
    // The size is rounded down to whole groups of three: 65536 gives 21845 groups, which are 65535
    // bytes.
    Bytes worst;
    for (std::int64_t i = 0; i < state.range(0) / 3; ++i)
        worst.insert(worst.end(), {0, 0, 3});
    Bytes work(worst.size());
    for (auto _ : state) {
        // The removal destroys the pattern and shortens the length, so both are restored before
        // each pass; otherwise later passes would find nothing to remove. This copy is timed too,
        // but as it is linear itself it does not hide a removal that grows faster.
        std::memcpy(work.data(), worst.data(), worst.size());
        int n = static_cast<int>(work.size());
        FILE_LIB::RemoveEmulationPreventionInPlace(work.data(), &n);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * worst.size()));
    // The complexity fit requested at registration needs this size from each run.
    state.SetComplexityN(state.range(0));
}

// The worst case of adding: nothing but zeros, an 03 after every second one.
void add_worst_case(benchmark::State& state)
{
    const Bytes zeros(static_cast<std::size_t>(state.range(0)), 0);
    // An 03 for every two zeros makes the output about one and a half times the input, so twice
    // the size leaves room.
    Bytes out(zeros.size() * 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(FILE_LIB::AddEmulationPrevention(zeros.data(), static_cast<int>(zeros.size()),
                                                                  out.data(), static_cast<int>(out.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zeros.size()));
    state.SetComplexityN(state.range(0));
}

void parse_h264_sps(benchmark::State& state)
{
    const Bytes& b = H264();
    int unit = 0, start = 0;
    // Type 7 is the H.264 SPS. It is looked up once before the timed loop, so only the parse is
    // measured.
    const unsigned char* sps = FILE_LIB::FindH264Nalu(b.data(), static_cast<int>(b.size()), &unit, &start, 7);
    if (!sps) {
        state.SkipWithError("no SPS");
        return;
    }
    int w = 0, h = 0, r = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(FILE_LIB::ParseH264Sps(sps, unit, &w, &h, &r));
}

void parse_h265_sps(benchmark::State& state)
{
    const Bytes& b = H265();
    int unit = 0, start = 0;
    const unsigned char* sps = FILE_LIB::FindH265Nalu(b.data(), static_cast<int>(b.size()), &unit, &start, 33);
    if (!sps) {
        state.SkipWithError("no SPS");
        return;
    }
    FILE_LIB::H265SpsInfo info{};
    // Unlike the H.264 parser, which is given the unit from its start code on, this one gets the
    // bytes after the start code and the two-byte H.265 unit header. For a unit of 47 bytes with a
    // start code of 4, it reads 41 bytes from offset 6.
    for (auto _ : state)
        benchmark::DoNotOptimize(FILE_LIB::ParseH265Sps(sps + start + 2, unit - start - 2, &info));
}

// The stream's units, as the writer gets them one by one.
std::vector<Bytes> Units()
{
    std::vector<Bytes> units;
    const Bytes& b = H264();
    int at = 0;
    // Each length leads to the next unit, so the pieces joined give back the stream. The walk
    // needs a length of at least 1 from each call to move on.
    while (at < static_cast<int>(b.size())) {
        const int n = FILE_LIB::NaluLength(b.data() + at, static_cast<int>(b.size()) - at);
        units.emplace_back(b.begin() + at, b.begin() + at + n);
        at += n;
    }
    return units;
}

// Opening and closing are timed here as they are in media_file_writer, so the two cases differ
// only in the writing layer. Mode wb+ empties the file, so each pass writes the same amount.
void raw_fwrite(benchmark::State& state)
{
    const std::vector<Bytes> units = Units();
    const std::string path = Folder() + "/raw.bin";
    std::size_t total = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb+");
        total = 0;
        for (const Bytes& u : units)
            total += std::fwrite(u.data(), 1, u.size(), f);
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void media_file_writer(benchmark::State& state)
{
    const std::vector<Bytes> units = Units();
    FILE_LIB::CMediaFile file((Folder() + "/writer.H264").c_str());
    std::size_t total = 0;
    for (auto _ : state) {
        file.Open();
        for (const Bytes& u : units)
            file.WriteData(reinterpret_cast<const char*>(u.data()), static_cast<int>(u.size()));
        // The size is taken from the writer while the file is still open, so the rate counts what
        // the writer says it has written, not the sum of the inputs.
        total = static_cast<std::size_t>(file.GetFileSize());
        file.Close();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

BENCHMARK(memchr_scan)->Unit(benchmark::kMillisecond);
BENCHMARK(find_h264_nalu)->Unit(benchmark::kMillisecond);
BENCHMARK(add_emulation_prevention);
BENCHMARK(remove_emulation_prevention);
// The sizes are 65536, 262144, 1048576 and 4194304. Each is appended to the case's name after a
// slash, and main looks up two of them by that name, so a change of range must be carried over
// there.
BENCHMARK(remove_in_place_worst_case)->RangeMultiplier(4)->Range(1 << 16, 1 << 22)->Complexity(benchmark::oN);
BENCHMARK(add_worst_case)->RangeMultiplier(4)->Range(1 << 16, 1 << 22)->Complexity(benchmark::oN);
BENCHMARK(parse_h264_sps);
BENCHMARK(parse_h265_sps);
BENCHMARK(raw_fwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(media_file_writer)->Unit(benchmark::kMillisecond);

// Divides the time of one case by that of another, which means something only if both did
// comparable work per pass. A case left out by a filter or skipped has no usable time, and the
// line then says so instead of dividing by zero.
void Ratio(const ratio_reporter& r, const char* measured, const char* baseline, const char* text, const char* target)
{
    const double m = r.time_of(measured);
    const double b = r.time_of(baseline);
    if (m <= 0 || b <= 0)
        std::printf("%s: not measured\n", text);
    else
        std::printf("%s: %.2fx%s\n", text, m / b, target);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    // Asking for the streams here also encodes them before any case starts. Without them the run
    // still goes on, and the SPS cases report an error.
    if (H264().empty() || H265().empty())
        std::printf("ffmpeg with x264 and x265 is needed for the streams (scripts/setup installs it)\n");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("stream: %zu MB of x264 1080p output repeated\n", Large().size() >> 20);
    Ratio(reporter, "find_h264_nalu", "memchr_scan", "FindH264Nalu / memchr scan of the same bytes", " (target <= 2x)");
    Ratio(reporter, "media_file_writer", "raw_fwrite", "media file writer / raw fwrite of the same buffers", "");
    // Beside 256 KiB rather than 64 KiB: the smallest size runs from the cache.
    Ratio(reporter, "remove_in_place_worst_case/4194304", "remove_in_place_worst_case/262144",
          "00 00 03 removal, 4 MiB / 256 KiB (linear: 16x)", "");
    // 4194304 / 262144 is 16, so linear work gives about 16x while quadratic work would give about
    // 256x.
    Ratio(reporter, "add_worst_case/4194304", "add_worst_case/262144", "zeros escaped, 4 MiB / 256 KiB (linear: 16x)",
          "");
    // The error code overload keeps a failed removal from throwing. It comes last, as the cases
    // above still use the folder.
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
    return 0;
}
