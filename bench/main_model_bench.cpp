// The device table model: the cost of one status update by flow ident with 10,000 rows against
// 100 rows. An update must not scan the rows, so the ratio stays near 1.
#include "ratio_reporter.h"
#include "model/table/main_model.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <vector>

namespace {

void update_status(benchmark::State& state)
{
    const int rows = int(state.range(0));
    main_model model;
    std::vector<QString> idents;
    // Filling the model happens before the timed loop, and the idents ({0-flow}, {1-flow}, ...)
    // are kept beside it, so an update is timed without the cost of building its key.
    for (int i = 0; i < rows; ++i) {
        main_model::record r;
        r.ident = QStringLiteral("{%1-flow}").arg(i);
        idents.push_back(r.ident);
        model.append(r);
    }
    const QString text = QStringLiteral("Uploading: 42%");
    std::size_t next = 0;
    for (auto _ : state) {
        model.update_status(idents[next], text);
        // 7919 shares no factor with 100 or 10,000, so the walk reaches each ident once before it
        // repeats: 0, 19, 38 with 100 rows; 0, 7919, 5838 with 10,000.
        next = (next + 7919) % idents.size();
    }
}
BENCHMARK(update_status)->Arg(100)->Arg(10000);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter(ratio_reporter::cpu_time);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys join the function name and the Arg value, so they must change together with the
    // BENCHMARK line. The stored times are in nanoseconds, the library's default unit, as no Unit
    // is set there.
    const auto small = reporter.seconds_per_iteration.find("update_status/100");
    const auto large = reporter.seconds_per_iteration.find("update_status/10000");
    if (small == reporter.seconds_per_iteration.end() || large == reporter.seconds_per_iteration.end() ||
        small->second <= 0) {
        std::printf("ratio not measured (run both sizes)\n");
        return 0;
    }
    std::printf("one status update: %.0f ns with 10,000 rows, %.0f ns with 100; ratio %.2f (target: near 1, "
                "no scan of the rows)\n",
                large->second, small->second, large->second / small->second);
    return 0;
}
