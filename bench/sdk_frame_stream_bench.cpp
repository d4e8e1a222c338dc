// A synthetic 1080p25 camera stream (x264 pictures padded to 200 KB key frames every 50 pictures
// and 20 KB others, 160-byte audio every 20 ms, wrapped by tools/streamgen) fed in 4 KB slices
// through the frame-stream parser: frames/s and MB/s beside memcpy of the same slices (target:
// 2x or less) and beside ffmpeg's own parse of the same H.264 (-c copy -f null) in the same run.
#include "ratio_reporter.h"

#include "media/STDStream.h"
#include "platform/sys/process.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Both benchmarks cut the stream with this size, so their times compare the same slices. It is a
// std::size_t because std::min needs both arguments of one type.
constexpr std::size_t kSlice = 4096;
constexpr int kPictures = 100;
// The wrapped stream repeats the 100 encoded pictures 10 times, which gives 1000 pictures. With a
// key frame every 50 there are 20 key frames, so the H.264 comes to about 20 * 200 KB + 980 * 20
// KB = 23.6 MB.
constexpr int kRepeat = 10;

// An empty stream marks a failed setup, even when folder is already set.
struct Streams {
    std::string folder;
    std::string stream;  // the device frame stream
    std::string annexb;  // path of the same H.264 pictures as ffmpeg reads them
    std::size_t annexbBytes = 0;
    int pictures = 0;
    int units = 0;
};

// Runs the external tools once, on the first call; later calls return the same object. The
// benchmarks call it ahead of their timed loops, so no tool runs inside a measurement.
const Streams& Made()
{
    static const Streams s = [] {
        Streams out;
        std::string pattern = (std::filesystem::temp_directory_path() / "ulvar-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
        // writable buffer.
        if (!mkdtemp(pattern.data()))
            return out;
        out.folder = pattern;
        const std::string h264 = out.folder + "/pictures.h264";
        std::string log;
        // A low rate keeps every picture under its padded size.
        sys::run_process({"ffmpeg",
                          "-nostdin",
                          "-loglevel",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc2=size=1920x1080:rate=25",
                          "-frames:v",
                          std::to_string(kPictures),
                          "-c:v",
                          "libx264",
                          "-preset",
                          "veryfast",
                          "-bf",
                          "0",
                          "-g",
                          "50",
                          "-b:v",
                          "1500k",
                          "-x264-params",
                          "force-cfr=1:scenecut=0",
                          h264},
                         log, 300000);
        // The padded copy, not pictures.h264, goes to ffmpeg later, so that both parsers work on
        // pictures of the same size.
        out.annexb = out.folder + "/padded.h264";
        const std::string wrapped = out.folder + "/stream.bin";
        if (sys::run_process({ULVAR_STREAMGEN_PATH,
                              "--codec",
                              "h264",
                              "--input",
                              h264,
                              "--output",
                              wrapped,
                              "--width",
                              "1920",
                              "--height",
                              "1080",
                              "--audio",
                              "--pad-key",
                              "200000",
                              "--pad-other",
                              "20000",
                              "--annexb-output",
                              out.annexb,
                              "--repeat",
                              std::to_string(kRepeat)},
                             log, 300000)
                .exit_code != 0)
            return out;
        // The whole stream is read into memory here, which keeps file reads out of the timed
        // loops.
        std::ifstream in(wrapped, std::ios::binary);
        out.stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        out.annexbBytes = std::filesystem::file_size(out.annexb);
        out.pictures = kPictures * kRepeat;
        return out;
    }();
    return s;
}

// The constructor of the parser takes a user, but this benchmark pulls its frames with PopFrame,
// so both callbacks only return a constant.
struct Owner : IDataParserUser {
    int OnDPError(CDataParser*, int, int) override { return -1; }
    int OnDPProtocol(CDataParser*, const char*, int, int, int, CXPtl*, int, int, const char*) override { return 0; }
};

void memcpy_slices(benchmark::State& state)
{
    const std::string& s = Made().stream;
    std::vector<char> target(s.size());
    for (auto _ : state) {
        // The last slice may be short: 10,000 bytes would be copied as 4096, 4096 and 1808.
        for (std::size_t at = 0; at < s.size(); at += kSlice)
            std::memcpy(target.data() + at, s.data() + at, std::min(kSlice, s.size() - at));
        // Nothing reads the copy, so without these two calls the compiler could drop the memcpy.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void frame_stream_parse(benchmark::State& state)
{
    const std::string& s = Made().stream;
    std::int64_t frames = 0;
    for (auto _ : state) {
        // A new parser for each pass starts with no bytes left from the pass before; its setup and
        // teardown count in the time. The owner is declared first so that it outlives the stream
        // that points to it.
        Owner owner;
        CSTDStream stream(&owner, 4000000);
        for (std::size_t at = 0; at < s.size(); at += kSlice) {
            stream.PutData(s.data() + at, static_cast<int>(std::min(kSlice, s.size() - at)));
            // One slice can complete several 160-byte audio units or none at all, as a 200 KB key
            // frame spans about 49 slices. The loop therefore drains until null, and each frame
            // popped is released here.
            while (NSXPTL::FRAME_INFO* f = stream.PopFrame()) {
                ++frames;
                f->Release();
            }
        }
        // No more data follows the last slice, so what PopFrame still held back is taken out and
        // counted here.
        while (NSXPTL::FRAME_INFO* f = stream.PopFrameFlush()) {
            ++frames;
            f->Release();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
    // frames adds up over all iterations, and kIsRate divides it by the measured time.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// main looks the results up by these function names and divides them by 1e3, so a change of name
// or unit here must be made there too.
BENCHMARK(memcpy_slices)->Unit(benchmark::kMillisecond);
BENCHMARK(frame_stream_parse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const Streams& s = Made();
    // Without a stream the run ends with exit code 0, so a machine that lacks the tools does not
    // count as a failure.
    if (s.stream.empty()) {
        std::printf("ffmpeg with x264 is needed for the stream (scripts/setup installs it)\n");
        return 0;
    }
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double mb = static_cast<double>(s.stream.size()) / 1e6;
    const double parse = reporter.time_of("frame_stream_parse") / 1e3;  // seconds
    const double copy = reporter.time_of("memcpy_slices") / 1e3;
    std::printf("stream: %.1f MB, %d pictures (%.1f MB of H.264) and %d audio units, in %zu-byte slices\n", mb,
                s.pictures, static_cast<double>(s.annexbBytes) / 1e6, s.pictures * 2, kSlice);
    // A benchmark left out by a filter has no time, and the guard avoids dividing by zero.
    if (parse > 0 && copy > 0) {
        // One picture lasts 40 ms at 25 pictures/s and spans two 20 ms audio units, hence 3 frames
        // per picture: 1000 pictures parsed in 0.01 s give 300,000 frames/s.
        std::printf("frame stream parse: %.0f MB/s, %.0f frames/s (pictures and audio)\n", mb / parse,
                    3.0 * s.pictures / parse);
        std::printf("frame stream parse / memcpy of the same slices: %.2fx (target <= 2x)\n", parse / copy);
    }
    // ffmpeg's own parse of the same H.264, its process start included.
    std::string log;
    const auto start = std::chrono::steady_clock::now();
    const auto result = sys::run_process(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "h264", "-i", s.annexb, "-c", "copy", "-f", "null", "-"},
        log, 300000);
    const double ffmpeg = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.exit_code == 0 && ffmpeg > 0 && parse > 0)
        std::printf("ffmpeg -c copy -f null of the same H.264: %.0f MB/s, %.0f pictures/s; frame stream parse is "
                    "%.1fx its speed\n",
                    static_cast<double>(s.annexbBytes) / 1e6 / ffmpeg, s.pictures / ffmpeg, ffmpeg / parse);
    else
        std::printf("ffmpeg parse: not measured\n");
    // The error_code overload does not throw, so files that cannot be removed do not fail the run.
    std::error_code ignored;
    std::filesystem::remove_all(s.folder, ignored);
    return 0;
}
