// Serialising and parsing a full-size NETIP packet against a plain copy of the same bytes,
// which is the least any framing of the payload must cost. Prints the ratio (target: 3 or less).
#include "ratio_reporter.h"

#include "device/netip/packet.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t payload_size = netip::packet::max_payload;

// Byte i is the low eight bits of i * 131 + 17, so the body starts 17, 148, 23 and the pattern
// repeats after 256 bytes. Both benchmarks call this, so they move the same bytes.
std::vector<char> test_payload()
{
    std::vector<char> body(payload_size);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 131 + 17);
    return body;
}

void plain_copy(benchmark::State& state)
{
    const std::vector<char> source = test_payload();
    std::vector<char> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        // Nothing reads the copied bytes, so without this pair of calls the compiler would be free
        // to drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_size));
}

void serialize_and_parse(benchmark::State& state)
{
    const std::vector<char> body = test_payload();
    netip::packet outgoing(1522, body.data(), body.size());
    netip::packet incoming;
    // Room for the header and a full payload, allocated once so that the loop does not time an
    // allocation.
    std::vector<unsigned char> wire(netip::packet::header_size + payload_size);
    for (auto _ : state) {
        // Set to the full capacity again on each pass, so that whatever length the previous round
        // trip left here does not limit this one.
        std::size_t size = wire.size();
        if (!outgoing.serialize(wire.data(), size) || !incoming.parse(wire.data(), size))
            state.SkipWithError("round trip refused");
        benchmark::DoNotOptimize(incoming.payload());
        benchmark::ClobberMemory();
    }
    // Counts the payload without the header, as plain_copy does, so the two throughput figures
    // compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_size));
}

BENCHMARK(plain_copy);
BENCHMARK(serialize_and_parse);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto baseline = reporter.seconds_per_iteration.find("plain_copy");
    const auto measured = reporter.seconds_per_iteration.find("serialize_and_parse");
    // A case that was filtered out or ended with an error has no entry in the map; a zero baseline
    // would make the division below meaningless.
    if (baseline == reporter.seconds_per_iteration.end() || measured == reporter.seconds_per_iteration.end() ||
        baseline->second <= 0) {
        std::printf("ratio: not measured (run both cases)\n");
        return 0;
    }
    std::printf("serialise + parse of %zu payload bytes / plain copy: %.2fx (target <= 3x)\n", payload_size,
                measured->second / baseline->second);
    return 0;
}
