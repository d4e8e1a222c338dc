// Runs 1,000 and 10,000 flows of four tasks each to their end under the concurrency limits 0,
// 8 and 256, and prints the time per task and the ratio time(10,000) / time(1,000): the cost
// of a run must grow linearly with the number of flows (target: ratio 12 or less). "warm"
// runs the list right after building it, so a small list is still in the caches; "cold"
// flushes the caches first, as when a list is run long after it was made; "at_once" has the
// receiver end every task inside its task_running, as a task that fails at once does.
#include "ratio_reporter.h"

#include "model/tasks/task_manager.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int tasks_per_flow = 4;
const char* const task_types[tasks_per_flow] = {"identify", "check_updates", "flash", "confirm"};

const QStringList& idents_for(int flows)
{
    static std::map<int, QStringList> cache;
    QStringList& idents = cache[flows];
    while (idents.size() < flows) {
        idents << QUuid::createUuid().toString();
    }
    return idents;
}

// Writes a buffer larger than the processor's caches.
void evict_caches()
{
    static std::vector<char> buffer(64 * 1024 * 1024);
    static char value = 0;
    ++value;
    for (std::size_t i = 0; i < buffer.size(); i += 64) {
        buffer[i] = value;
    }
    benchmark::ClobberMemory();
}

void run_flows(benchmark::State& state, bool cold, bool at_once)
{
    const int flows = static_cast<int>(state.range(0));
    const auto limit = static_cast<std::uint32_t>(state.range(1));
    const QStringList& idents = idents_for(flows);
    // Type names are shared texts, as the tool's task-type constants are.
    QStringList types;
    for (const char* type : task_types) {
        types << QString::fromLatin1(type);
    }

    for (auto _ : state) {
        state.PauseTiming();
        auto owner = std::make_unique<tasks::manager>();
        tasks::manager& m = *owner;
        // Fresh tasks for every run: as in the tool, each line owns its tasks' texts alone.
        for (const QString& ident : idents) {
            auto l = m.add_flow(ident);
            tasks::task previous(types.at(0));
            l->add_task(previous);
            for (int t = 1; t < tasks_per_flow; ++t) {
                const tasks::task next = tasks::task::task_after(types.at(t), previous);
                l->add_task(next);
                previous = next;
            }
        }
        m.set_limit(limit);
        m.enqueue(idents);
        // The receiver notes the due task for the loop below to report finished, or reports it
        // at once; the manager keeps the stack flat either way.
        std::deque<QString> due;
        long long announced = 0;
        QObject::connect(&m, &tasks::manager::task_running, [&](const QString& flow, const QString&, const QString&) {
            ++announced;
            if (at_once) {
                m.task_finished(flow);
            } else {
                due.push_back(flow);
            }
        });
        if (cold) {
            evict_caches();
        }
        state.ResumeTiming();

        m.run(false, 0);
        while (!due.empty()) {
            const QString flow = due.front();
            due.pop_front();
            m.task_finished(flow);
        }

        state.PauseTiming();
        if (announced != static_cast<long long>(flows) * tasks_per_flow || m.running_count() != 0) {
            state.SkipWithError("the run did not complete every task");
        }
        owner.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * flows * tasks_per_flow);
    state.counters["ns_per_task"] =
        benchmark::Counter(static_cast<double>(flows * tasks_per_flow),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(run_flows, warm, false, false)
    ->ArgNames({"flows", "limit"})
    ->ArgsProduct({{1000, 10000}, {0, 8, 256}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_flows, cold, true, false)
    ->ArgNames({"flows", "limit"})
    ->ArgsProduct({{1000, 10000}, {0, 8, 256}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_flows, at_once, false, true)
    ->ArgNames({"flows", "limit"})
    ->ArgsProduct({{1000, 10000}, {0, 8, 256}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter(ratio_reporter::cpu_time);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* name;
        const char* label;
    } runs[] = {{"warm", "warm caches"}, {"cold", "cold caches"}, {"at_once", "tasks ended at once, warm caches"}};
    for (const auto& run : runs) {
        const char* const caches = run.label;
        for (int limit : {0, 8, 256}) {
            const std::string prefix = std::string("run_flows/") + run.name + "/flows:";
            const std::string suffix = "/limit:" + std::to_string(limit);
            const auto small = reporter.seconds_per_iteration.find(prefix + "1000" + suffix);
            const auto large = reporter.seconds_per_iteration.find(prefix + "10000" + suffix);
            if (small == reporter.seconds_per_iteration.end() || large == reporter.seconds_per_iteration.end() ||
                small->second <= 0) {
                std::printf("%s, limit %d: ratio not measured (run both sizes)\n", caches, limit);
                continue;
            }
            // CPU times in the display unit (ms) per run: the run is single-threaded, and CPU
            // time keeps other load on the machine out of the ratio.
            std::printf("%s, limit %d: %.1f ns per task at 10,000 flows, %.1f at 1,000; "
                        "time(10,000) / time(1,000) = %.2f (target <= 12)\n",
                        caches, limit, large->second * 1e6 / (10000.0 * tasks_per_flow),
                        small->second * 1e6 / (1000.0 * tasks_per_flow), large->second / small->second);
        }
    }
    return 0;
}
