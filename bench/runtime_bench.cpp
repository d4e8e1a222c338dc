// The SDK's message runtime against plain baselines measured in the same run:
// - hand-off: one message posted to an object and handled on the worker pool, end to end, as a
//   ratio to a minimal mutex + condition-variable queue between two threads (target: 2 or less);
// - throughput: messages per second with 1, 8 and 64 busy objects on 8 workers (must grow, not
//   collapse, with more objects: 8 objects at least 2x one), beside the same work on 1 and 8 plain
//   threads, which shows how many cores the machine had to give during the run;
// - handle look-up: a call through a handle with 1,000 and with 100,000 live objects (target: the
//   same cost per call within 1.5x).
#include "done_signal.h"
#include "ratio_reporter.h"

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/XTimer.h"

#include "platform/sys/thread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace XBASIC;

namespace {

// The return path of both hand-offs: the handler tells the poster that its message was handled.
using Done = done_signal;

class Echo : public CMSGObject {
public:
    explicit Echo(Done& done) : m_done(done) { }
    int OnMsg(XMSG* m) override
    {
        m_done.Signal();
        return CMSGObject::OnMsg(m);
    }

private:
    Done& m_done;
};

void BM_HandOff_Runtime(benchmark::State& state)
{
    Done done;
    auto* echo = new Echo(done);
    XHandle h = echo->GetHandle();
    for (auto _ : state) {
        SendMsg(h, XMSG::NewMsg(1));
        done.Await();
    }
    DestroyObject(h, 0);
    DrainReleaseQueue();
}
BENCHMARK(BM_HandOff_Runtime)->UseRealTime();

void BM_HandOff_MutexCondvar(benchmark::State& state)
{
    Done done;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<int> queue;
    bool stop = false;
    std::thread consumer([&] {
        std::unique_lock<std::mutex> hold(mutex);
        for (;;) {
            ready.wait(hold, [&] { return stop || !queue.empty(); });
            if (queue.empty())
                return;
            queue.pop_front();
            hold.unlock();
            done.Signal();
            hold.lock();
        }
    });
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            queue.push_back(1);
        }
        ready.notify_one();
        done.Await();
    }
    {
        std::lock_guard<std::mutex> hold(mutex);
        stop = true;
    }
    ready.notify_one();
    consumer.join();
}
BENCHMARK(BM_HandOff_MutexCondvar)->UseRealTime();

// The work each message of the throughput runs costs, on the runtime and on the plain threads alike.
void MessageWork()
{
    volatile unsigned sink = 0;
    for (unsigned i = 0; i < 200; ++i)
        sink = sink + i;
}

constexpr long kThroughputMessages = 200000;

// A busy object: every message costs a little work and posts the next one to the object itself,
// until the object's share of the run is used up. Each object counts its own share (handler-only
// state), so the objects share nothing but the runtime: a counter common to all of them would be
// the benchmark's own point of serialisation.
class Busy : public CMSGObject {
public:
    static constexpr int kStart = 3;
    static constexpr int kWork = 2;
    static constexpr int kInFlight = 4;

    Busy(std::atomic<int>& running, Done& done) : m_running(running), m_done(done) { }
    int OnMsg(XMSG* m) override
    {
        if (m->id == kStart) {
            m_left = m->param1;
            for (int k = 0; k < kInFlight; ++k)
                SendMsg(GetHandle(), XMSG::NewMsg(kWork));
        } else if (m->id == kWork) {
            MessageWork();
            // The messages in flight beyond the share find it used up and end.
            if (m_left > 0) {
                if (--m_left > 0)
                    SendMsg(GetHandle(), XMSG::NewMsg(kWork));
                else if (m_running.fetch_sub(1) == 1)
                    m_done.Signal();
            }
        }
        return CMSGObject::OnMsg(m);
    }

private:
    std::atomic<int>& m_running;
    Done& m_done;
    long m_left = 0;
};

void BM_Throughput(benchmark::State& state)
{
    const int objects = static_cast<int>(state.range(0));
    const int share = static_cast<int>(kThroughputMessages / objects);
    std::atomic<int> running{0};
    Done done;
    std::vector<XHandle> handles;
    for (int i = 0; i < objects; ++i)
        handles.push_back((new Busy(running, done))->GetHandle());
    for (auto _ : state) {
        running = objects;
        for (XHandle h : handles)
            SendMsg(h, XMSG::NewMsg(Busy::kStart, share));
        done.Await();
    }
    state.SetItemsProcessed(state.iterations() * share * objects);
    for (XHandle h : handles)
        DestroyObject(h, 0);
    DrainReleaseQueue();
}
BENCHMARK(BM_Throughput)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The same messages' work split over plain threads that share nothing: the gain 8 of them reach
// over one is what the machine allowed at that moment, the ceiling for the runtime's gain.
void BM_Throughput_PlainThreads(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const long share = kThroughputMessages / threads;
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([share] {
                for (long i = 0; i < share; ++i)
                    MessageWork();
            });
        for (std::thread& worker : workers)
            worker.join();
    }
    state.SetItemsProcessed(state.iterations() * share * threads);
}
BENCHMARK(BM_Throughput_PlainThreads)
    ->Arg(1)
    ->Arg(8)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_HandleLookup(benchmark::State& state)
{
    const int objects = static_cast<int>(state.range(0));
    std::vector<XHandle> handles;
    handles.reserve(objects);
    for (int i = 0; i < objects; ++i)
        handles.push_back((new CMSGObject)->GetHandle());
    // Calls go to random objects, so the larger set is not favoured by a warm cache line.
    std::vector<XHandle> order(4096);
    std::mt19937 random(7);
    for (XHandle& h : order)
        h = handles[random() % handles.size()];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IsObjExist(order[i++ & 4095]));
        benchmark::DoNotOptimize(GetObjPtrAttr(order[i++ & 4095], 1, nullptr));
    }
    for (XHandle h : handles)
        DestroyObject(h, 0);
    DrainReleaseQueue();
}
BENCHMARK(BM_HandleLookup)->Arg(1000)->Arg(100000);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    XMSG::SetPoolSize(2048);
    CreateRunDriver(8);
    CreateXTimer();
    CMSGObject::Init();

    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    DestroyXTimer();
    CMSGObject::UnInit();
    DestroyRunDriver();
    XMSG::ClearPool();
    DrainReleaseQueue();

    double runtime = reporter.time_of("BM_HandOff_Runtime/real_time");
    double baseline = reporter.time_of("BM_HandOff_MutexCondvar/real_time");
    if (runtime > 0 && baseline > 0)
        std::printf("hand-off: runtime / mutex+condvar = %.2f (target 2 or less)\n", runtime / baseline);
    double one = reporter.time_of("BM_Throughput/1/process_time/real_time");
    double eight = reporter.time_of("BM_Throughput/8/process_time/real_time");
    double many = reporter.time_of("BM_Throughput/64/process_time/real_time");
    if (one > 0 && eight > 0 && many > 0)
        std::printf("throughput on 8 workers: 8 objects / 1 object = %.2f, 64 objects / 1 object = %.2f "
                    "(target: 8 objects 2 or more)\n",
                    one / eight, one / many);
    double plainOne = reporter.time_of("BM_Throughput_PlainThreads/1/process_time/real_time");
    double plainEight = reporter.time_of("BM_Throughput_PlainThreads/8/process_time/real_time");
    if (one > 0 && eight > 0 && plainOne > 0 && plainEight > 0)
        std::printf("the same work on plain threads: 8 threads / 1 thread = %.2f; the runtime's gain / that "
                    "gain = %.2f (1 = the runtime adds no serialisation)\n",
                    plainOne / plainEight, (one / eight) / (plainOne / plainEight));
    // On a machine that other work keeps busy the workers get fewer cores than they number; the CPU
    // each message costs shows what the runtime's own serialisation (spinning, bouncing lines) adds.
    double cpuOne = reporter.cpu_time_of("BM_Throughput/1/process_time/real_time");
    double cpuEight = reporter.cpu_time_of("BM_Throughput/8/process_time/real_time");
    double cpuMany = reporter.cpu_time_of("BM_Throughput/64/process_time/real_time");
    if (cpuOne > 0 && cpuEight > 0 && cpuMany > 0)
        std::printf("process CPU per message: 8 objects / 1 object = %.2f, 64 objects / 1 object = %.2f "
                    "(1 = no cost of sharing)\n",
                    cpuEight / cpuOne, cpuMany / cpuOne);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0)
        std::printf("machine load during the run: %.1f (1 min) on %d processors\n", load[0], sys::cpu_count());
    double small = reporter.time_of("BM_HandleLookup/1000");
    double large = reporter.time_of("BM_HandleLookup/100000");
    if (small > 0 && large > 0)
        std::printf("handle look-up: 100,000 objects / 1,000 objects = %.2f (target 1.5 or less)\n", large / small);
    return 0;
}
