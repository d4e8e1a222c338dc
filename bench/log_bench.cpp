// One log line through XB_Log when its outputs are off (console switched off, or the level below
// the threshold), printed in nanoseconds per line (target: 1,000 or less); beside it, for scale, a
// line that builds a record for a log client that is not running.
#include "ratio_reporter.h"

#include "base/XLog.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Arguments: log flags and the level of the line (the threshold is 4).
void BM_Log(benchmark::State& state)
{
    XB_LogSetLevel(static_cast<int>(state.range(0)), 4);
    const int level = static_cast<int>(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            XB_Log(__FILE__, __LINE__, level, "SDK_LOG", "", "", "", "device %s lost [%d]", "cam", 7));
    XB_LogSetLevel(0, 4);
}
// Console off; console on but the level below the threshold; a record for a client that is not
// running.
BENCHMARK(BM_Log)->Args({0, 6})->Args({1, 3})->Args({2, 6});

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    XBASIC::InitLogBuffer();
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double off = reporter.time_of("BM_Log/0/6");
    const double filtered = reporter.time_of("BM_Log/1/3");
    const double record = reporter.time_of("BM_Log/2/6");
    std::printf("one log line, console off: %.1f ns (target 1000 or less); below the threshold: %.1f ns; "
                "with a record built for no client: %.1f ns\n",
                off, filtered, record);
    XB_LogUnInit();
    return 0;
}
