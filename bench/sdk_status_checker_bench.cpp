// The status checker's registration pass over many ids: the CPU time per id with 10,000 ids
// against the CPU time per id with 1,000 (a ratio near 1 means the pass grows linearly, 10 would
// be quadratic). The ids are addresses on 127.0.0.0/8 where nothing listens, so their probes are
// refused at once; the probes of a pass end before the next one is timed.
#include "ratio_reporter.h"

#include "base/MSGObject.h"
#include "base/RunDriver.h"
#include "base/XTimer.h"
#include "device/DevStatusChecker.h"
#include "device/HitTestIP.h"
#include "platform/sys/clock.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>

namespace {

// A port bound on every address and never listened on: connects to it are refused at once.
int ClosedPort()
{
    static int port = [] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return static_cast<int>(ntohs(address.sin_port));
    }();
    return port;
}

std::string Ids(int count)
{
    std::string ids;
    for (int i = 0; i < count; ++i)
        ids += "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":" +
            std::to_string(ClosedPort()) + ";";
    return ids;
}

void registration_pass(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string ids = Ids(count);
    for (auto _ : state) {
        state.PauseTiming();
        CDevStatusChecker::CreateInstance();
        state.ResumeTiming();
        CDevStatusChecker::GetDevServerStatus(ids.c_str(), 0, 10, 1, -1);
        state.PauseTiming();
        while (CHitTestIP::Instance().RunningThreads() != 0)
            sys::sleep_ms(5);
        CDevStatusChecker::DestroyInstance();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(registration_pass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

int main(int argc, char** argv)
{
    XMSG::SetPoolSize(2048);
    XBASIC::CreateRunDriver(4);
    XBASIC::CreateXTimer();
    XBASIC::CMSGObject::Init();
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter(ratio_reporter::cpu_time);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double small = reporter.time_of("registration_pass/1000/min_time:1.000") / 1000.0;
    const double large = reporter.time_of("registration_pass/10000/min_time:1.000") / 10000.0;
    if (small <= 0 || large <= 0) {
        std::printf("ratio: not measured\n");
    } else {
        std::printf("registration pass, CPU per id: %.2f us with 1,000 ids, %.2f us with 10,000 ids\n", small, large);
        std::printf("registration pass, CPU per id with 10,000 ids / with 1,000 ids: %.2f\n", large / small);
    }
    benchmark::Shutdown();
    XBASIC::DestroyXTimer();
    XBASIC::CMSGObject::UnInit();
    XBASIC::DestroyRunDriver();
    return 0;
}
