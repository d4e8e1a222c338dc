// The shared key-value store beside std::unordered_map with a mutex, measured in the same run:
// reads (GetValue into a buffer) and updates (UpdateDataByLocal of a changed value) on one object
// of 10, 100 and 1,000 keys, printed as ratios (target: 3 or less at 1,000 keys); and one
// CheckNotify pass of a centre with N objects x K keys x U subscribed users.
#include "ratio_reporter.h"

#include "app/NetDataShare.h"
#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/XBasic.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Gives Key0Name, Key1Name and so on: distinct names, the same for the store and the map at equal
// counts.
std::vector<std::string> Names(int keys)
{
    std::vector<std::string> names;
    for (int i = 0; i < keys; ++i)
        names.push_back("Key" + std::to_string(i) + "Name");
    return names;
}

void BM_StoreRead(benchmark::State& state)
{
    const auto names = Names(static_cast<int>(state.range(0)));
    XBASIC::CNetDataCenter store;
    for (const std::string& name : names)
        store.UpdateDataByLocal(1, 1, name.c_str(), "a value of a camera", -1, 0);
    char buf[64];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.GetValue(1, 1, names[i].c_str(), buf, sizeof buf));
        // Walks the keys in order and wraps by comparison, which spares the timed loop a division.
        // BM_MapRead steps the same way, so this cost is equal on both sides.
        i = i + 1 == names.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_StoreRead)->Arg(10)->Arg(100)->Arg(1000);

void BM_MapRead(benchmark::State& state)
{
    const auto names = Names(static_cast<int>(state.range(0)));
    std::mutex mutex;
    std::unordered_map<std::string, std::string> map;
    for (const std::string& name : names)
        map[name] = "a value of a camera";
    char buf[64];
    std::size_t i = 0;
    for (auto _ : state) {
        {
            // Held until the copy is done, because value refers into the map.
            std::lock_guard<std::mutex> hold(mutex);
            // Dereferenced without a check for end(), which holds only because every name was
            // inserted above.
            const std::string& value = map.find(names[i])->second;
            // Keeps one byte for the terminator: the 19 characters of the value fit whole, while a
            // text of 64 or more would be cut to 63.
            const std::size_t n = std::min(value.size(), sizeof buf - 1);
            std::memcpy(buf, value.data(), n);
            buf[n] = '\0';
        }
        benchmark::DoNotOptimize(buf);
        i = i + 1 == names.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_MapRead)->Arg(10)->Arg(100)->Arg(1000);

void BM_StoreUpdate(benchmark::State& state)
{
    const auto names = Names(static_cast<int>(state.range(0)));
    XBASIC::CNetDataCenter store;
    for (const std::string& name : names)
        store.UpdateDataByLocal(1, 1, name.c_str(), "value 0", -1, 0);
    // Both differ from the initial "value 0", so the first pass over the keys already changes each
    // of them.
    const char* values[] = {"value 1", "value 2"};
    std::size_t i = 0;
    int round = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.UpdateDataByLocal(1, 1, names[i].c_str(), values[round], -1, 0));
        // The value switches only after a full pass, so no update repeats what its key already
        // holds. With 10 keys, updates 0 to 9 write "value 1", 10 to 19 "value 2" and 20 to 29
        // "value 1" again.
        if (++i == names.size()) {
            i = 0;
            round ^= 1;
        }
    }
}
BENCHMARK(BM_StoreUpdate)->Arg(10)->Arg(100)->Arg(1000);

void BM_MapUpdate(benchmark::State& state)
{
    const auto names = Names(static_cast<int>(state.range(0)));
    std::mutex mutex;
    std::unordered_map<std::string, std::string> map;
    for (const std::string& name : names)
        map[name] = "value 0";
    const char* values[] = {"value 1", "value 2"};
    std::size_t i = 0;
    int round = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            std::string& value = map[names[i]];
            // The values alternate as in BM_StoreUpdate, so this test is true every time; it adds
            // the cost of detecting a change to the map's side.
            if (value != values[round])
                value = values[round];
        }
        if (++i == names.size()) {
            i = 0;
            round ^= 1;
        }
    }
}
BENCHMARK(BM_MapUpdate)->Arg(10)->Arg(100)->Arg(1000);

// A user of the store that drops what it is sent.
class Sink : public XBASIC::CMSGObject {
public:
    int OnMsg(XMSG* msg) override { return XBASIC::CMSGObject::OnMsg(msg); }
};

// One forced pass with every key of N objects x K keys pending for U users.
void BM_CheckNotify(benchmark::State& state)
{
    const int objects = static_cast<int>(state.range(0));
    const int keys = static_cast<int>(state.range(1));
    const int users = static_cast<int>(state.range(2));
    const auto names = Names(keys);
    XBASIC::CNetDataCenter store;
    std::vector<XHandle> sinks;
    // Only the handles are kept. The sinks come from new and are given up through DestroyObject at
    // the end, while the store still exists.
    for (int u = 0; u < users; ++u)
        sinks.push_back((new Sink)->GetHandle());
    for (int id = 0; id < objects; ++id) {
        for (const std::string& name : names)
            store.UpdateDataByLocal(1, id, name.c_str(), "value", -1, 0);
        // Subscribes every sink to every object, so one pass has objects x keys x users notices to
        // deal with.
        for (const XHandle sink : sinks)
            store.SetUserMask(sink.Value(), 1, id, 0, 0);
    }
    for (auto _ : state) {
        // Marking is kept out of the measured time. It has to be repeated before each pass, so
        // that every iteration starts with the same amount pending.
        state.PauseTiming();
        store.MarkAllPending();
        state.ResumeTiming();
        store.CheckNotify(1);
    }
    // An item is one key of one object for one user: the arguments 1000, 10, 10 make 100,000 items
    // per pass.
    state.SetItemsProcessed(state.iterations() * objects * keys * users);
    for (const XHandle sink : sinks)
        XBASIC::DestroyObject(sink, 0);
}
// The arguments are objects, keys and users, in that order. The first two sets differ only in
// users, the last two only in objects, so each step shows the effect of one factor.
BENCHMARK(BM_CheckNotify)->Args({100, 10, 1})->Args({100, 10, 10})->Args({1000, 10, 10})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Comes before any store or sink is made; XB_UnInit follows once the benchmarks have run and
    // the ratios are printed.
    XB_Init(nullptr);
    benchmark::Initialize(&argc, argv);
    // CPU time: the machine is shared, and the store and the map both work on the calling thread.
    ratio_reporter reporter(ratio_reporter::cpu_time);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These texts complete the names under which the benchmarks report, such as BM_StoreRead/10,
    // so they must match the Arg values registered above.
    for (const char* keys : {"10", "100", "1000"}) {
        const double readStore = reporter.time_of(std::string("BM_StoreRead/") + keys);
        const double readMap = reporter.time_of(std::string("BM_MapRead/") + keys);
        const double updateStore = reporter.time_of(std::string("BM_StoreUpdate/") + keys);
        const double updateMap = reporter.time_of(std::string("BM_MapUpdate/") + keys);
        // A ratio needs a positive map time under it; a key count whose map times are not both
        // positive gets no line.
        if (readMap > 0 && updateMap > 0)
            std::printf("%s keys: store read %.2fx, update %.2fx the time of std::unordered_map with a mutex "
                        "in CPU time (target at 1000 keys: 3 or less)\n",
                        keys, readStore / readMap, updateStore / updateMap);
    }
    XB_UnInit();
    return 0;
}
