// Parses and hands 100,000 simple commands through the command processor's thread to a
// receiver on the GUI thread over the blocking queued connection, as the core takes them, and
// compares the cost of one command with one empty blocking queued call between the same two
// threads (target: 3x or less).
#include "ratio_reporter.h"

#include "scripting/cmd_processor.h"
#include "scripting/cmddb.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>

namespace {

constexpr int commands_per_run = 100000;

// CPU time of the whole process (both threads), in seconds: on a loaded machine the wall
// clock mostly measures the waits for a processor, so the ratio is also given in CPU time.
double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Process CPU seconds per run, by benchmark.
double cpu_per_run_commands = 0;
double cpu_per_run_calls = 0;

// Takes each command as the core does: on the GUI thread, storing a result.
class receiver : public QObject {
    Q_OBJECT

public:
    explicit receiver(cmd_processor* processor) : processor_(processor) { }
    int count = 0;

public slots:
    void on_command(const QUuid&, uint, size_t, const QString&, const scripting::cmd_id&, const QStringList& args,
                    const param_list&, cmd_processor::execution_mode)
    {
        ++count;
        processor_->set_last_result({true, args.value(0)});
    }

    void on_empty() { ++count; }

private:
    cmd_processor* processor_;
};

void run_commands(benchmark::State& state, bool connected)
{
    scripting::cmddb::build();
    cmd_processor processor;
    receiver sink(&processor);
    if (connected) {
        QObject::connect(&processor, &cmd_processor::command, &sink, &receiver::on_command,
                         Qt::BlockingQueuedConnection);
    } else {
        QObject::connect(
            &processor, &cmd_processor::command, &processor, [&] { ++sink.count; }, Qt::DirectConnection);
    }
    QEventLoop loop;
    QObject::connect(&processor, &cmd_processor::queue_stopped, &loop, &QEventLoop::quit);
    QList<std::pair<QUuid, QString>> batch;
    for (int i = 0; i < commands_per_run; ++i) {
        batch.append({QUuid::createUuid(), QStringLiteral("print value%1 --p=x").arg(i % 10)});
    }
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        sink.count = 0;
        processor.enqueue_batch(batch);
        loop.exec();
        if (sink.count != commands_per_run) {
            state.SkipWithError("commands lost");
        }
    }
    if (connected) {
        cpu_per_run_commands = (process_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    }
    state.counters["commands_per_second"] =
        benchmark::Counter(static_cast<double>(commands_per_run) * state.iterations(), benchmark::Counter::kIsRate);
}

void processor_commands(benchmark::State& state)
{
    run_commands(state, true);
}

// The processor thread's own share: parsing and dispatch with the command taken on its thread.
void processor_commands_without_hand_off(benchmark::State& state)
{
    run_commands(state, false);
}

void empty_blocking_calls(benchmark::State& state)
{
    receiver sink(nullptr);
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        sink.count = 0;
        QEventLoop loop;
        QThread* caller = QThread::create([&] {
            for (int i = 0; i < commands_per_run; ++i) {
                QMetaObject::invokeMethod(&sink, "on_empty", Qt::BlockingQueuedConnection);
            }
        });
        QObject::connect(caller, &QThread::finished, &loop, &QEventLoop::quit);
        caller->start();
        loop.exec();
        caller->wait();
        delete caller;
    }
    cpu_per_run_calls = (process_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
}

BENCHMARK(processor_commands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(processor_commands_without_hand_off)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(empty_blocking_calls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter(ratio_reporter::real_time);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto commands = reporter.seconds_per_iteration.find("processor_commands/iterations:3/real_time");
    const auto calls = reporter.seconds_per_iteration.find("empty_blocking_calls/iterations:3/real_time");
    if (commands == reporter.seconds_per_iteration.end() || calls == reporter.seconds_per_iteration.end() ||
        calls->second <= 0) {
        std::printf("ratio not measured (run both benchmarks)\n");
        return 0;
    }
    // Times in ms per run of 100,000.
    std::printf("wall clock: %.0f commands per second; one command %.2f us, one empty blocking queued call "
                "%.2f us; ratio %.2f (target <= 3)\n",
                commands_per_run / (commands->second / 1e3), commands->second * 1e3 / commands_per_run,
                calls->second * 1e3 / commands_per_run, commands->second / calls->second);
    if (cpu_per_run_calls > 0) {
        std::printf("CPU time of both threads: one command %.2f us, one empty blocking queued call %.2f us; "
                    "ratio %.2f (target <= 3)\n",
                    cpu_per_run_commands * 1e6 / commands_per_run, cpu_per_run_calls * 1e6 / commands_per_run,
                    cpu_per_run_commands / cpu_per_run_calls);
    }
    return 0;
}

#include "command_processor_bench.moc"
