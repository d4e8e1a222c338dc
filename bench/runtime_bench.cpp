// The SDK's message runtime against plain baselines measured in the same run:
// - hand-off: one message posted to an object and handled on the worker pool, end to end, as a
//   ratio to a minimal mutex + condition-variable queue between two threads (target: 2 or less);
// - throughput: messages per second with 1, 8 and 64 busy objects on 8 workers (must grow, not
//   collapse, with more objects);
// - handle look-up: a call through a handle with 1,000 and with 100,000 live objects (target: the
//   same cost per call within 1.5x).
#include "done_signal.h"
#include "ratio_reporter.h"

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/XTimer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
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
    explicit Echo(Done& done) : m_done(done) {}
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

// A busy object: every message costs a little work and posts the next one to the object itself,
// until the run's quota is used up.
class Busy : public CMSGObject {
public:
    Busy(std::atomic<long>& left, Done& done) : m_left(left), m_done(done) {}
    int OnMsg(XMSG* m) override
    {
        volatile unsigned sink = 0;
        for (unsigned i = 0; i < 200; ++i)
            sink = sink + i;
        long left = --m_left;
        if (left > 0)
            SendMsg(GetHandle(), XMSG::NewMsg(2));
        else if (left == 0)
            m_done.Signal();
        return CMSGObject::OnMsg(m);
    }

private:
    std::atomic<long>& m_left;
    Done& m_done;
};

void BM_Throughput(benchmark::State& state)
{
    const int objects = static_cast<int>(state.range(0));
    constexpr long kMessages = 200000;
    constexpr int kInFlight = 4;
    std::atomic<long> left{0};
    Done done;
    std::vector<XHandle> handles;
    for (int i = 0; i < objects; ++i)
        handles.push_back((new Busy(left, done))->GetHandle());
    for (auto _ : state) {
        // Extra in-flight messages beyond the quota are handled as left goes negative.
        left = kMessages;
        for (XHandle h : handles)
            for (int k = 0; k < kInFlight; ++k)
                SendMsg(h, XMSG::NewMsg(2));
        done.Await();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    for (XHandle h : handles)
        DestroyObject(h, 0);
    DrainReleaseQueue();
}
BENCHMARK(BM_Throughput)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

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
    double one = reporter.time_of("BM_Throughput/1/real_time");
    double eight = reporter.time_of("BM_Throughput/8/real_time");
    double many = reporter.time_of("BM_Throughput/64/real_time");
    if (one > 0 && eight > 0 && many > 0)
        std::printf("throughput on 8 workers: 8 objects / 1 object = %.2f, 64 objects / 1 object = %.2f "
                    "(must not fall below 1)\n",
            one / eight, one / many);
    double small = reporter.time_of("BM_HandleLookup/1000");
    double large = reporter.time_of("BM_HandleLookup/100000");
    if (small > 0 && large > 0)
        std::printf("handle look-up: 100,000 objects / 1,000 objects = %.2f (target 1.5 or less)\n",
            large / small);
    return 0;
}
