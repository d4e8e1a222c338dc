// Opening a firmware cache of 50 firmware images of 16 MiB each (800 MiB on disk) with the
// tool's own envelope ciphers. Opening must read the block headers and names only: its time
// is set against reading every byte of the file once (the least a reader that loads payloads
// costs), and its peak memory (VmHWM) against the file size. Target: peak under 64 MiB.
#include "ratio_reporter.h"

#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "model/packs/pack_v3.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <map>
#include <string>

namespace {

constexpr int entries = 50;
constexpr int image_size = 16 * 1024 * 1024;

const QByteArray installation_id = QByteArray::fromHex("0123456789abcdef");
// main sets the path before build_cache runs, and build_cache sets first_version from image 0; the
// benchmarks read both, so they can only run after that step.
QString cache_path;
QString first_version;

// The key is derived inside the lambda, on each call, so a name costs a derivation as well as the
// cipher itself. The decryptor below derives from the same installation_id, which is what lets it
// read these names.
firmware_pack::name_cipher version_encryptor()
{
    return [](const QByteArray& plain) { return envelope_encrypt(plain, derive_key_b(key_material(installation_id))); };
}

firmware_pack::name_cipher version_decryptor()
{
    return
        [](const QByteArray& stored) { return envelope_decrypt(stored, derive_key_b(key_material(installation_id))); };
}

// Answers any stored name with an empty one. build_cache adds its entries through add_firmware
// alone, under version names, so no hardware name is needed here.
firmware_pack::name_cipher hardware_decryptor()
{
    return [](const QByteArray&) { return QByteArray(); };
}

// The session number goes into the key, and build_cache gives each image a different one, so each
// payload is encrypted under its own session's key. Decryption has to be handed the same number
// again.
firmware_pack::payload_cipher payload_encryptor()
{
    return [](const QByteArray& image, quint64 session) {
        return envelope_encrypt(image, derive_session_key(key_material(installation_id), session));
    };
}

firmware_pack::payload_cipher payload_decryptor()
{
    return [](const QByteArray& stored, quint64 session) {
        return envelope_decrypt(stored, derive_session_key(key_material(installation_id), session));
    };
}

// Finds a line such as "VmRSS:   1234 kB" and returns 1234: stol skips the blanks before the
// number and stops at the unit. The colon in the prefix keeps a key from matching a longer key
// that begins with it. The result is -1 when the key is absent or the file does not open.
long status_kib(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// Lets VmHWM start again from the current resident size.
bool reset_peak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // Pushes the buffered write to the kernel now, so that a refusal shows in the stream state
    // returned below; otherwise it would surface only when the stream is destroyed, too late to
    // report.
    clear.flush();
    return bool(clear);
}

bool build_cache()
{
    if (!firmware_pack::create_cache(cache_path, 3))
        return false;
    firmware_pack::pack_v3 cache;
    if (!cache.open(cache_path, hardware_decryptor(), version_decryptor()))
        return false;
    for (int i = 0; i < entries; ++i) {
        QByteArray image(image_size, Qt::Uninitialized);
        // Sets one byte in every 4096, to i * 31 + j / 4096 cut to a char. The first byte is 0,
        // 31, 62, ... for successive images and does not repeat among the 50, so their contents
        // differ, and with them the MD5 names made below.
        for (int j = 0; j < image_size; j += 4096)
            image[j] = char(i * 31 + j / 4096);
        const QString version = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex());
        // The name depends on the image's content, so it is kept here for the look-ups in
        // open_cache and extract_one.
        if (i == 0)
            first_version = version;
        if (!cache.add_firmware(version, image, version_encryptor(), payload_encryptor(), quint64(i + 1)))
            return false;
    }
    return true;
}

void read_every_byte(benchmark::State& state)
{
    // One buffer of 1 MiB serves all the reads, so the baseline times reading and not allocation.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (auto _ : state) {
        QFile file(cache_path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cache not readable");
            break;
        }
        qint64 total = 0;
        // read gives 0 at the end of the file and -1 on an error; both end the loop.
        for (qint64 got; (got = file.read(chunk.data(), chunk.size())) > 0;)
            total += got;
        benchmark::DoNotOptimize(total);
    }
}

void open_cache(benchmark::State& state)
{
    for (auto _ : state) {
        // A new object on each pass, so nothing from an earlier open is reused; its destruction
        // falls inside the timed loop too. Looking up first_version makes an open that yields no
        // usable names count as an error.
        firmware_pack::pack_v3 cache;
        if (!cache.open(cache_path, hardware_decryptor(), version_decryptor()) || !cache.contains(first_version))
            state.SkipWithError("cache did not open");
        benchmark::DoNotOptimize(cache.block_count());
    }
}

// The cache is opened once, outside the loop, so only the extraction of the first image is timed.
// main derives no ratio from it; its time appears in the console table.
void extract_one(benchmark::State& state)
{
    firmware_pack::pack_v3 cache;
    if (!cache.open(cache_path, hardware_decryptor(), version_decryptor())) {
        state.SkipWithError("cache did not open");
        return;
    }
    for (auto _ : state) {
        const QByteArray image = cache.extract(first_version, payload_decryptor());
        if (image.size() != image_size)
            state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(image.constData());
    }
}

// The fixed iteration counts become part of the benchmark names ("/iterations:3"), and main looks
// the times up by those names, so a count changed here must be changed there as well.
BENCHMARK(read_every_byte)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(open_cache)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(extract_one)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The folder and the cache in it are removed when main returns, on the early error returns
    // too.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pack_cache_bench-XXXXXX"));
    if (!dir.isValid()) {
        std::printf("no temporary folder\n");
        return 1;
    }
    cache_path = dir.filePath(QStringLiteral("cache.tqpack"));
    std::printf("writing %d x %d MiB into %s ...\n", entries, image_size >> 20, qPrintable(cache_path));
    if (!build_cache()) {
        std::printf("could not build the cache\n");
        return 1;
    }
    const double file_mib = double(QFileInfo(cache_path).size()) / (1 << 20);

    // Peak memory of one open, measured from the resident size just before it; the images of
    // the build step go back to the system first.
    malloc_trim(0);
    // The order matters: the peak is reset first, then the resident size is read as the starting
    // point, and only then is the cache opened, so that VmHWM covers the open and not the
    // building.
    const bool peak_reset = reset_peak();
    const long before_kib = status_kib("VmRSS");
    long open_peak_kib = -1;
    {
        firmware_pack::pack_v3 cache;
        const bool opened = cache.open(cache_path, hardware_decryptor(), version_decryptor());
        // Read straight after the open, before any other work can raise the peak. The enclosing
        // block then destroys the cache before the benchmarks start.
        open_peak_kib = status_kib("VmHWM");
        if (!opened || cache.block_count() != entries) {
            std::printf("cache did not open: error %d\n", cache.error());
            return 1;
        }
    }

    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("cache file: %.0f MiB, %d entries\n", file_mib, entries);
    // When the reset was refused, VmHWM still includes the images held while building, so the
    // figure is printed without a comparison to the target.
    if (peak_reset)
        std::printf("peak memory of the process during open (VmHWM): %.1f MiB; resident before open %.1f MiB; "
                    "added by open %.1f MiB (target: peak < 64 MiB; payloads would add %.0f MiB)\n",
                    open_peak_kib / 1024.0, before_kib / 1024.0, (open_peak_kib - before_kib) / 1024.0, file_mib);
    else
        std::printf("peak memory: /proc/self/clear_refs not writable, VmHWM %.1f MiB includes building the cache\n",
                    open_peak_kib / 1024.0);
    const auto baseline = reporter.seconds_per_iteration.find("read_every_byte/iterations:3");
    const auto measured = reporter.seconds_per_iteration.find("open_cache/iterations:20");
    if (baseline != reporter.seconds_per_iteration.end() && measured != reporter.seconds_per_iteration.end() &&
        baseline->second > 0)
        std::printf("open / reading every byte once: %.4fx\n", measured->second / baseline->second);
    else
        std::printf("ratio: not measured (run read_every_byte and open_cache)\n");
    return 0;
}
