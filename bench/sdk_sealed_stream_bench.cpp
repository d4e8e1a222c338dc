// The reader of sealed media bodies on the worst streams a hill-climb finds, beside a good H.264
// stream (ffmpeg with x264, 1280x720 at 4 Mbit/s with audio, wrapped by streamgen) in messages of
// 700 bytes, each padded as the payload cipher pads: the CPU time of a counted step of each (the
// worst within 3 times the good's), of a byte of the worst, and what that makes of the bound the
// reader states on its steps: the CPU a byte and a camera's 4 Mbit/s may cost at most.
// The climbs run first, in this process, their rounds counted and their seeds fixed: one keeps
// the bodies that make the most counted steps a byte, so that it finds the same streams in every
// run; the other goes on from there and keeps what takes the most CPU a byte, measured, so that
// work the steps do not count would be found. A third stream, which no short climb builds, holds
// thousands of small bodies undecided until its unit's end.
#include "ratio_reporter.h"

#include "sdk/media/EncodedStreams.h"

#include "media/SealedStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMaxUnit = 4000000;
constexpr std::size_t kMessage = 700;
// A camera's stream: 4 Mbit/s.
constexpr double kCameraBytesPerSecond = 4e6 / 8;

struct Stream {
    std::string name;
    std::vector<std::string> bodies;  // as deciphered, padding included
    std::uint64_t bytes = 0;
    CSealedStream::SWork work;  // of one read
};

std::uint64_t Steps(const CSealedStream::SWork& work)
{
    return work.readingSteps + work.readingsMade + work.choicesWalked;
}

std::string Sealed(std::string piece)
{
    piece.append(16 - piece.size() % 16, '\0');
    return piece;
}

// One read of the bodies by a new reader, to the stream's end or its refusal.
CSealedStream::SWork Read(const std::vector<std::string>& bodies)
{
    CSealedStream reader(kMaxUnit);
    std::string out;
    int result = 0;
    for (const std::string& body : bodies) {
        result = reader.Input(body.data(), static_cast<int>(body.size()), out);
        if (result < 0)
            break;
        out.clear();
    }
    if (result == 0)
        reader.Finish(out);
    return reader.Work();
}

Stream Made(std::string name, std::vector<std::string> bodies)
{
    Stream s;
    s.name = std::move(name);
    s.bodies = std::move(bodies);
    for (const std::string& body : s.bodies)
        s.bytes += body.size();
    s.work = Read(s.bodies);
    return s;
}

Stream GoodStream()
{
    const std::string h264 = media_test::Encode("sealed_720p", "libx264", 1280, 720, "25", 250,
                                                {"-preset", "veryfast", "-g", "50", "-bf", "0", "-b:v", "4M"});
    if (h264.empty())
        return Stream{};
    const std::string stream =
        media_test::WrapStream({"--codec", "h264", "--input", h264, "--width", "1280", "--height", "720", "--audio"},
                               media_test::WorkFolder() + "/sealed_720p.std");
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < stream.size(); at += kMessage)
        bodies.push_back(Sealed(stream.substr(at, kMessage)));
    return Made("good H.264 720p, 700-byte messages", std::move(bodies));
}

// Bodies a device may send, each repeated so many times over.
struct Gene {
    std::string body;
    int repeat;
};
using Genome = std::vector<Gene>;

constexpr std::size_t kMostGenomeBytes = 2048;
constexpr std::size_t kMostGenes = 48;

std::vector<std::string> BodiesOf(const Genome& genome)
{
    std::vector<std::string> bodies;
    for (const Gene& gene : genome)
        bodies.insert(bodies.end(), static_cast<std::size_t>(gene.repeat), gene.body);
    return bodies;
}

std::size_t BytesOf(const Genome& genome)
{
    std::size_t bytes = 0;
    for (const Gene& gene : genome)
        bytes += gene.body.size() * static_cast<std::size_t>(gene.repeat);
    return bytes;
}

class CClimb {
public:
    explicit CClimb(unsigned seed) : m_random(seed) { }

    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    Genome Start()
    {
        Genome genome;
        for (int i = 0; i < 24; ++i) {
            std::string body(static_cast<std::size_t>(16 * (1 + Below(4))), '\0');
            for (char& c : body)
                c = Below(3) == 0 ? static_cast<char>(Below(256)) : '\0';
            genome.push_back(Gene{body, 1});
        }
        Tidy(genome);
        return genome;
    }

    // One to three changes of the kinds that move the readings: a byte, a zero, a start code with
    // a unit code, a run of zeros inside or at the end of a body, a body longer or shorter, a body
    // copied over another, repeated more or less, put in or taken out.
    Genome Changed(Genome genome)
    {
        static const unsigned char codes[] = {0xEA, 0xEC, 0xED, 0xEE, 0xF9, 0xFA, 0xFC, 0xFD, 0xFE};
        for (int n = 1 + Below(3); n > 0; --n) {
            Gene& gene = genome[static_cast<std::size_t>(Below(static_cast<int>(genome.size())))];
            std::string& body = gene.body;
            const auto at = static_cast<std::size_t>(Below(static_cast<int>(body.size())));
            switch (Below(11)) {
            case 0:
                body[at] = '\0';
                break;
            case 1:
                body[at] = static_cast<char>(Below(256));
                break;
            case 2: {
                const char start[4] = {0, 0, 1, static_cast<char>(codes[Below(9)])};
                body.replace(at, std::min<std::size_t>(4, body.size() - at), start,
                             std::min<std::size_t>(4, body.size() - at));
                break;
            }
            case 3: {
                const std::size_t n = std::min<std::size_t>(1 + Below(24), body.size() - at);
                body.replace(at, n, n, '\0');
                break;
            }
            case 4: {
                const std::size_t n = std::min<std::size_t>(Below(17), body.size());
                body.replace(body.size() - n, n, n, '\0');
                break;
            }
            case 5:
                if (body.size() > 16 && Below(2) == 0)
                    body.resize(body.size() - 16);
                else
                    body.append(16, static_cast<char>(Below(256)));
                break;
            case 6:
                gene = genome[static_cast<std::size_t>(Below(static_cast<int>(genome.size())))];
                break;
            case 7:
                gene.repeat = Below(2) == 0 ? gene.repeat * 2 : std::max(1, gene.repeat / 2);
                break;
            case 8:
                body[at] = static_cast<char>(Below(4));
                break;
            case 9:
                if (genome.size() < kMostGenes)
                    genome.insert(genome.begin() + Below(static_cast<int>(genome.size()) + 1),
                                  Gene{std::string(16, '\0'), 1});
                break;
            default:
                if (genome.size() > 2)
                    genome.erase(genome.begin() + Below(static_cast<int>(genome.size())));
                break;
            }
            Tidy(genome);
        }
        return genome;
    }

private:
    // Whole blocks ending in a zero, as the cipher pads, and no more bytes than the climb reads.
    void Tidy(Genome& genome)
    {
        for (Gene& gene : genome) {
            gene.body.resize(std::max<std::size_t>(16, (gene.body.size() + 15) / 16 * 16), '\0');
            gene.body.back() = '\0';
        }
        while (BytesOf(genome) > kMostGenomeBytes) {
            Gene& gene = genome[static_cast<std::size_t>(Below(static_cast<int>(genome.size())))];
            if (gene.repeat > 1)
                gene.repeat /= 2;
            else if (gene.body.size() > 16)
                gene.body.resize(gene.body.size() - 16);
        }
    }

    std::mt19937 m_random;
};

double StepsPerByte(const Genome& genome)
{
    return static_cast<double>(Steps(Read(BodiesOf(genome)))) / static_cast<double>(BytesOf(genome));
}

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least of three reads: the one least disturbed by whatever else runs.
double CpuPerByte(const Genome& genome)
{
    const std::vector<std::string> bodies = BodiesOf(genome);
    double least = 0;
    for (int i = 0; i < 3; ++i) {
        const double start = ThreadSeconds();
        Read(bodies);
        const double spent = ThreadSeconds() - start;
        least = i == 0 ? spent : std::min(least, spent);
    }
    return least * 1e9 / static_cast<double>(BytesOf(genome));
}

template <class Value>
Genome Climb(CClimb& climb, Genome best, int rounds, Value value)
{
    double most = value(best);
    for (int round = 0; round < rounds; ++round) {
        Genome next = climb.Changed(best);
        const double v = value(next);
        if (v >= most) {
            most = v;
            best = std::move(next);
        }
    }
    return best;
}

std::vector<Stream> WorstStreams()
{
    CClimb climb(92);
    // Three starts, each climbed on the counted steps; the best goes on, climbed on the CPU.
    Genome best;
    double most = -1;
    for (int start = 0; start < 3; ++start) {
        Genome found = Climb(climb, climb.Start(), 1500, StepsPerByte);
        const double steps = StepsPerByte(found);
        if (steps > most) {
            most = steps;
            best = found;
        }
    }
    std::vector<Stream> worst;
    worst.push_back(Made("the most steps a byte a climb finds", BodiesOf(best)));
    worst.push_back(Made("the most CPU a byte a climb finds", BodiesOf(Climb(climb, best, 400, CpuPerByte))));
    // A unit of 240,004 bytes whose first body ends in four zeros, then bodies of 16 bytes with one
    // zero each: four readings the lengths tell apart only at the unit's end, every body held until
    // then; then a unit of its own. Read to its end without a loss: what it costs is the bodies'.
    std::vector<std::string> held{std::string("\0\0\1\xFD", 4) + std::string("\x84\xA9\x03\0", 4) + "xxxx" +
                                  std::string(4, '\0')};
    held.insert(held.end(), 16000, std::string(15, 'a') + std::string(1, '\0'));
    held.push_back(std::string("\0\0\1\xFD\4\0\0\0abcd", 12) + std::string(4, '\0'));
    worst.push_back(Made("16,000 bodies of 16 bytes held undecided", std::move(held)));
    return worst;
}

void ReadStream(benchmark::State& state, const Stream* s)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Read(s->bodies));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->bytes));
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const Stream good = GoodStream();
    if (good.bodies.empty()) {
        std::printf("ffmpeg with x264 and streamgen are needed for the good stream (scripts/setup installs them)\n");
        return 1;
    }
    std::vector<Stream> streams{good};
    for (Stream& s : WorstStreams())
        streams.push_back(std::move(s));
    for (const Stream& s : streams)
        benchmark::RegisterBenchmark(s.name.c_str(), ReadStream, &s)->Unit(benchmark::kMicrosecond);
    ratio_reporter reporter(ratio_reporter::cpu_time);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const CSealedStream::SWork& most = CSealedStream::kMostWorkPerByte;
    const double bound = static_cast<double>(Steps(most));
    const auto perStep = [&](const Stream& s) {
        return reporter.cpu_time_of(s.name) * 1e3 / static_cast<double>(std::max<std::uint64_t>(1, Steps(s.work)));
    };
    const double goodPerStep = perStep(good);
    double worstPerStep = 0;
    std::printf("\n%-44s %9s %26s %12s %12s %8s\n", "stream", "bytes", "steps a byte (read/made/walked)", "CPU ns/byte",
                "CPU ns/step", "x good");
    for (const Stream& s : streams) {
        const double bytes = static_cast<double>(s.bytes);
        const double ns = perStep(s);
        if (&s != &streams.front())
            worstPerStep = std::max(worstPerStep, ns);
        std::printf("%-44s %9llu %8.2f %7.2f %7.2f %7.2f %12.1f %12.2f %7.2fx\n", s.name.c_str(),
                    static_cast<unsigned long long>(s.bytes), static_cast<double>(Steps(s.work)) / bytes,
                    static_cast<double>(s.work.readingSteps) / bytes, static_cast<double>(s.work.readingsMade) / bytes,
                    static_cast<double>(s.work.choicesWalked) / bytes, reporter.cpu_time_of(s.name) * 1e3 / bytes, ns,
                    ns / goodPerStep);
    }
    std::printf("CPU a step, the worst stream / the good one: %.2fx (target <= 3x)\n", worstPerStep / goodPerStep);
    const double boundPerByte = bound * worstPerStep;
    std::printf("at the bound of %.0f steps a byte (%llu + %llu + %llu) and %.1f ns a step: %.1f us of CPU a byte; a "
                "camera's 4 Mbit/s made for it: %.1f cores\n",
                bound, static_cast<unsigned long long>(most.readingSteps),
                static_cast<unsigned long long>(most.readingsMade), static_cast<unsigned long long>(most.choicesWalked),
                worstPerStep, boundPerByte * 1e-3, boundPerByte * 1e-9 * kCameraBytesPerSecond);
    return 0;
}
