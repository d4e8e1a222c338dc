// One log line through XB_Log when its outputs are off (console switched off, or the level below
// the threshold), printed in nanoseconds per line (target: 1,000 or less); beside it, for scale, a
// line that builds a record for a log client that is not running.
#include "ratio_reporter.h"

#include "base/XLog.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

void BM_Log_ConsoleOff(benchmark::State& state)
{
    XB_LogSetLevel(0, 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(XB_Log(__FILE__, __LINE__, 6, "SDK_LOG", "", "", "", "device %s lost [%d]", "cam", 7));
}
BENCHMARK(BM_Log_ConsoleOff);

void BM_Log_BelowThreshold(benchmark::State& state)
{
    XB_LogSetLevel(1, 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(XB_Log(__FILE__, __LINE__, 3, "SDK_LOG", "", "", "", "device %s lost [%d]", "cam", 7));
    XB_LogSetLevel(0, 4);
}
BENCHMARK(BM_Log_BelowThreshold);

void BM_Log_RecordWithoutClient(benchmark::State& state)
{
    XB_LogSetLevel(2, 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(XB_Log(__FILE__, __LINE__, 6, "SDK_LOG", "", "", "", "device %s lost [%d]", "cam", 7));
    XB_LogSetLevel(0, 4);
}
BENCHMARK(BM_Log_RecordWithoutClient);

double Get(const ratio_reporter& reporter, const char* name)
{
    const auto found = reporter.seconds_per_iteration.find(name);
    return found != reporter.seconds_per_iteration.end() ? found->second : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    XBASIC::InitLogBuffer();
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double off = Get(reporter, "BM_Log_ConsoleOff");
    const double filtered = Get(reporter, "BM_Log_BelowThreshold");
    const double record = Get(reporter, "BM_Log_RecordWithoutClient");
    std::printf("one log line, console off: %.1f ns (target 1000 or less); below the threshold: %.1f ns; "
                "with a record built for no client: %.1f ns\n",
        off, filtered, record);
    XB_LogUnInit();
    return 0;
}
