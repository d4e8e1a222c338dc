// Opening a 64 MiB firmware image from its envelope and taking its MD5 (what a cached firmware
// costs before it is flashed), against OpenSSL's raw AES-256-CBC decryption of the same bytes
// into a ready buffer, alone and followed by OpenSSL's MD5. Prints the ratios (target: 1.5 or
// less). MD5 alone takes about ten times as long as AES-NI decryption, so the ratio against
// decryption plus MD5 is the one that shows what the envelope itself costs; the ratio of the
// bare envelope decryption against raw decryption is printed as well.
#include "ratio_reporter.h"

#include "model/crypto/aes_envelope.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// A whole number of 16-byte AES blocks, so standard padding adds one full block to the cipher text
// and takes it off again on decryption.
constexpr int image_size = 64 * 1024 * 1024;

// Must stay 32 bytes long: raw_decrypt hands OpenSSL the bare pointer, and AES-256 reads 32 bytes
// from it whatever the array's length.
const QByteArray& bench_key()
{
    static const QByteArray key =
        QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    return key;
}

// Built once, on the first call, and shared by the four benchmarks. Each asks for it before its
// timed loop, so making and encrypting the image is not measured.
const QByteArray& sealed_image()
{
    static const QByteArray envelope = [] {
        QByteArray image(image_size, Qt::Uninitialized);
        // The unsigned product wraps at 2^32 and its top byte is kept: i = 1 gives 0x9E, i = 2
        // gives 0x3C.
        for (int i = 0; i < image_size; ++i)
            image[i] = static_cast<char>((i * 2654435761u) >> 24);
        return envelope_encrypt(image, bench_key());
    }();
    return envelope;
}

// Reads the envelope as cipher text first, with the IV right behind it. The size of out is not
// checked here; the callers make it as large as the whole envelope.
bool raw_decrypt(const QByteArray& envelope, std::vector<unsigned char>& out, int& written)
{
    const int cipher_size = envelope.size() - envelope_overhead;
    const auto* in = reinterpret_cast<const unsigned char*>(envelope.constData());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int part = 0, last = 0;
    // The chain stops at the first failing step, leaving part and last at 0 if nothing was
    // written. Update holds back the final block until Final has checked its padding; for this
    // image that block is all padding, so part is already 67,108,864 and last is 0.
    const bool ok = ctx &&
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(bench_key().constData()), in + cipher_size) == 1 &&
        EVP_DecryptUpdate(ctx, out.data(), &part, in, cipher_size) == 1 &&
        EVP_DecryptFinal_ex(ctx, out.data() + part, &last) == 1;
    // Reached on failure too; freeing a null context does nothing.
    EVP_CIPHER_CTX_free(ctx);
    written = part + last;
    return ok;
}

void raw_aes_decrypt(benchmark::State& state)
{
    const QByteArray& envelope = sealed_image();
    // Allocated outside the loop, so the baseline pays for no buffer per iteration, whereas
    // envelope_decrypt returns a new array each time.
    std::vector<unsigned char> out(envelope.size());
    for (auto _ : state) {
        int written = 0;
        if (!raw_decrypt(envelope, out, written) || written != image_size)
            state.SkipWithError("raw decryption failed");
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the decrypted bytes as read, so that their writes count as
        // needed.
        benchmark::ClobberMemory();
    }
    // Widened to 64 bits before multiplying: 32 iterations of 64 MiB already reach 2^31, too much
    // for an int.
    state.SetBytesProcessed(state.iterations() * std::int64_t(image_size));
}

void raw_aes_decrypt_and_md5(benchmark::State& state)
{
    const QByteArray& envelope = sealed_image();
    std::vector<unsigned char> out(envelope.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        int written = 0;
        unsigned digest_size = 0;
        // The digest is taken only after a successful decryption, over the written bytes and not
        // the larger buffer.
        if (!raw_decrypt(envelope, out, written) ||
            EVP_Digest(out.data(), size_t(written), digest, &digest_size, EVP_md5(), nullptr) != 1)
            state.SkipWithError("raw decryption failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(image_size));
}

void envelope_decrypt_only(benchmark::State& state)
{
    const QByteArray& envelope = sealed_image();
    for (auto _ : state) {
        const QByteArray image = envelope_decrypt(envelope, bench_key());
        // A refused envelope is recognised by the size of the result alone.
        if (image.size() != image_size)
            state.SkipWithError("envelope refused");
        benchmark::DoNotOptimize(image.constData());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(image_size));
}

void envelope_decrypt_and_md5(benchmark::State& state)
{
    const QByteArray& envelope = sealed_image();
    for (auto _ : state) {
        const QByteArray image = envelope_decrypt(envelope, bench_key());
        if (image.size() != image_size)
            state.SkipWithError("envelope refused");
        const QByteArray digest = QCryptographicHash::hash(image, QCryptographicHash::Md5);
        benchmark::DoNotOptimize(digest.constData());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(image_size));
}

// The function names double as keys: main looks the times up by these exact strings, so a renamed
// benchmark must be renamed there too.
BENCHMARK(raw_aes_decrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(raw_aes_decrypt_and_md5)->Unit(benchmark::kMillisecond);
BENCHMARK(envelope_decrypt_only)->Unit(benchmark::kMillisecond);
BENCHMARK(envelope_decrypt_and_md5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& times = reporter.seconds_per_iteration;
    const auto measured = times.find("envelope_decrypt_and_md5");
    // Happens, for example, when a benchmark filter on the command line leaves this one out.
    if (measured == times.end()) {
        std::printf("ratio: not measured\n");
        return 1;
    }
    // Prints nothing when either time is missing or the baseline is zero, so a filtered run shows
    // just the ratios it can form. Times of 90 and 60 would print 1.50.
    const auto ratio = [&](const char* label, const char* measured_name, const char* baseline_name) {
        const auto m = times.find(measured_name);
        const auto b = times.find(baseline_name);
        if (m != times.end() && b != times.end() && b->second > 0)
            std::printf("%s: %.2f\n", label, m->second / b->second);
    };
    ratio("envelope decrypt + MD5 / raw decrypt + MD5", "envelope_decrypt_and_md5", "raw_aes_decrypt_and_md5");
    ratio("envelope decrypt + MD5 / raw decrypt", "envelope_decrypt_and_md5", "raw_aes_decrypt");
    ratio("envelope decrypt / raw decrypt", "envelope_decrypt_only", "raw_aes_decrypt");
    benchmark::Shutdown();
    return 0;
}
