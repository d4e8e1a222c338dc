// The SDK's NETIP path: framing and parsing a stream of 32 KiB packets against a plain copy of the
// same bytes (target: 3x or less), and the payload cipher on a 1 MiB body against raw mbed TLS
// AES-128-CBC of the same bytes (target: 1.3x or less), each baseline measured in the same run.
#include "device/ProtocolNetIP.h"

#include <benchmark/benchmark.h>
#include <mbedtls/aes.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A packet is 32 KiB plus its head, so a read of 64 KiB ends inside the second packet. Packets
// therefore straddle reads, and the parser has to carry the unfinished part over to the next call.
constexpr int kPacketBody = 32 * 1024;
constexpr int kPackets = 64;
constexpr int kReadSize = 64 * 1024;  // what one receive hands over
constexpr int kCipherBody = 1024 * 1024;
// 16 characters give the 128 bits the raw baseline asks for; the closing NUL is not part of its
// key.
const char kKey[] = "0123456789abcdef";

// Builds 64 packets, each head directly followed by its body, with sequence numbers from 10004 to
// 10256 in steps of 4. The body keeps the low 8 bits of i * 131 + p: byte 2 of packet 1 is 263,
// stored as 7. Adding p makes neighbouring packets differ.
std::string Stream()
{
    std::string stream;
    for (int p = 0; p < kPackets; ++p) {
        ULVR_LIB::SNetIPHead head;
        head.msgId = 1426;
        head.sequence = static_cast<std::uint32_t>(10004 + 4 * p);
        head.bodyLength = kPacketBody;
        stream.append(reinterpret_cast<const char*>(&head), sizeof head);
        for (int i = 0; i < kPacketBody; ++i)
            stream.push_back(static_cast<char>(i * 131 + p));
    }
    return stream;
}

// Receives the parsed packets and adds up their body lengths. The sum is never reset, so it covers
// all passes and frame_and_parse can check it once at the end.
struct Counter : IDataParserUser {
    long long bytes = 0;
    int OnDPError(CDataParser*, int, int) override { return -1; }
    int OnDPProtocol(CDataParser*, const char* body, int length, int, int, CXPtl*, int, int, const char*) override
    {
        benchmark::DoNotOptimize(body);
        bytes += length;
        return 0;
    }
};

void stream_copy(benchmark::State& state)
{
    const std::string stream = Stream();
    // The vector fills itself with zeros, so its memory has been touched before timing starts and
    // the copy pays no first-use page faults.
    std::vector<char> target(stream.size());
    for (auto _ : state) {
        std::memcpy(target.data(), stream.data(), stream.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void frame_and_parse(benchmark::State& state)
{
    const std::string stream = Stream();
    Counter owner;
    // One parser serves all passes. This works because the stream ends exactly at a packet's end,
    // so each pass begins with a head again.
    ULVR_LIB::CProtocolNetIP parser(&owner, 4000000);
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
            const std::size_t n = std::min<std::size_t>(kReadSize, stream.size() - at);
            if (parser.InputData(stream.data() + at, static_cast<int>(n)) != 0)
                state.SkipWithError("framing refused");
        }
        benchmark::ClobberMemory();
    }
    // Each pass must deliver 64 * 32768 = 2097152 body bytes. The exact comparison catches lost
    // packets as well as ones delivered twice, and the cast comes first so that the product is
    // computed in long long.
    if (owner.bytes != static_cast<long long>(state.iterations()) * kPackets * kPacketBody)
        state.SkipWithError("packets lost");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

std::vector<unsigned char> CipherInput()
{
    std::vector<unsigned char> body(kCipherBody);
    for (int i = 0; i < kCipherBody; ++i)
        body[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7 + 3);
    return body;
}

// The key schedule is set up outside the timed loop, and the two directions need different ones.
// For decryption the input is not real ciphertext, which does not matter: CBC checks nothing and
// does the same work for any bytes. The length must be a multiple of 16, as 1 MiB is.
void raw_aes_cbc(benchmark::State& state, int mode)
{
    const std::vector<unsigned char> input = CipherInput();
    std::vector<unsigned char> output(input.size());
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    if (mode == MBEDTLS_AES_ENCRYPT)
        mbedtls_aes_setkey_enc(&aes, reinterpret_cast<const unsigned char*>(kKey), 128);
    else
        mbedtls_aes_setkey_dec(&aes, reinterpret_cast<const unsigned char*>(kKey), 128);
    for (auto _ : state) {
        // mbed TLS writes the last cipher block back into the IV, so a new one is made for each
        // pass; otherwise each pass would chain on from the one before.
        unsigned char iv[16] = {};
        mbedtls_aes_crypt_cbc(&aes, mode, input.size(), iv, input.data(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    mbedtls_aes_free(&aes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void raw_aes_cbc_encrypt(benchmark::State& state)
{
    raw_aes_cbc(state, MBEDTLS_AES_ENCRYPT);
}

void raw_aes_cbc_decrypt(benchmark::State& state)
{
    raw_aes_cbc(state, MBEDTLS_AES_DECRYPT);
}

// A whole packet with the 1 MiB body.
std::string PlainPacket()
{
    const std::vector<unsigned char> body = CipherInput();
    ULVR_LIB::SNetIPHead head;
    head.msgId = 1522;
    // The length in the head has to match the body appended below.
    head.bodyLength = kCipherBody;
    return std::string(reinterpret_cast<const char*>(&head), sizeof head) +
        std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

void payload_encrypt(benchmark::State& state)
{
    const std::string plain = PlainPacket();
    ULVR_LIB::CDataEncDec* cipher = ULVR_LIB::NewDataEncDec(1, "", 0, kKey);
    for (auto _ : state) {
        // Encrypt changes the packet in place, so each pass needs a fresh plain one. Making that
        // copy is kept out of the time, as the raw baseline has no such step.
        state.PauseTiming();
        XData packet(plain.data(), static_cast<int>(plain.size()), 1);
        state.ResumeTiming();
        if (cipher->Encrypt(&packet) != 0)
            state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(packet.Data());
    }
    cipher->Release();
    // Only the body is counted, without the head, so the rate compares with the raw cipher's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCipherBody));
}

void payload_decrypt(benchmark::State& state)
{
    const std::string plain = PlainPacket();
    ULVR_LIB::CDataEncDec* cipher = ULVR_LIB::NewDataEncDec(1, "", 0, kKey);
    // Encrypted once before the loop. Decrypt writes to a separate output, so the same sealed
    // packet serves each pass.
    XData packet(plain.data(), static_cast<int>(plain.size()), 1);
    cipher->Encrypt(&packet);
    for (auto _ : state) {
        XData out;
        // Success is a positive result here, while Encrypt reports it as 0.
        if (cipher->Decrypt(packet.Data(), packet.Size(), &out, ULVR_LIB::kNetIPHeadLen) <= 0)
            state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(out.Data());
    }
    cipher->Release();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCipherBody));
}

// Each case runs several times and the ratios use the fastest run of each, the one least disturbed
// by whatever else the machine does.
constexpr int kRepetitions = 7;
// Each baseline is registered just before the case measured against it, so the two run close
// together in time.
BENCHMARK(stream_copy)->Repetitions(kRepetitions);
BENCHMARK(frame_and_parse)->Repetitions(kRepetitions);
BENCHMARK(raw_aes_cbc_encrypt)->Repetitions(kRepetitions);
BENCHMARK(payload_encrypt)->Repetitions(kRepetitions);
BENCHMARK(raw_aes_cbc_decrypt)->Repetitions(kRepetitions);
BENCHMARK(payload_decrypt)->Repetitions(kRepetitions);

// Keeps the lowest CPU time per iteration of each case while still printing the usual console
// table. Runs of 1.2, 1.0 and 1.1 leave 1.0.
class fastest_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            // Aggregates such as the mean or the standard deviation are not runs and would spoil
            // the minimum, and a failed run has no valid time.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // The value is in the run's own time unit. The ratios hold because all cases here keep
            // the same default unit; setting another for one of them would distort its ratio.
            const double seconds = run.GetAdjustedCPUTime();
            // The plain function name leaves out the repetition suffix, so the repeats share one
            // entry and main can look it up by the function's name. emplace leaves an existing
            // entry alone, and the next lines then lower it if this run was faster.
            auto [slot, added] = fastest.emplace(run.run_name.function_name, seconds);
            if (!added && seconds < slot->second)
                slot->second = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> fastest;
};

void PrintRatio(const fastest_reporter& reporter, const char* measured, const char* baseline, const char* what,
                const char* target)
{
    const auto m = reporter.fastest.find(measured);
    const auto b = reporter.fastest.find(baseline);
    // A filter on the command line can leave out either case, and a baseline time of 0 can't be
    // divided by.
    if (m == reporter.fastest.end() || b == reporter.fastest.end() || b->second <= 0) {
        std::printf("%s: not measured (run both cases)\n", what);
        return;
    }
    std::printf("%s: %.2fx (target <= %s)\n", what, m->second / b->second, target);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    fastest_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios come after the run, which fills the reporter's map. Targets are only printed: a
    // missed one does not change the exit code.
    PrintRatio(reporter, "frame_and_parse", "stream_copy", "framing + parsing 32 KiB packets / plain copy", "3x");
    PrintRatio(reporter, "payload_encrypt", "raw_aes_cbc_encrypt", "payload cipher encryption of 1 MiB / raw AES-CBC",
               "1.3x");
    PrintRatio(reporter, "payload_decrypt", "raw_aes_cbc_decrypt", "payload cipher decryption of 1 MiB / raw AES-CBC",
               "1.3x");
    return 0;
}
