// The log client's file output: lines per second from XB_Log on one thread until the client has
// written them all to "SDK_Log.log", beside raw fwrite of the same lines with the same end marker
// in the same run (target: the client at most 2x slower). Then XB_Log's latency on the caller's
// thread while the client's network queue is full (a log server that is not reachable), beside
// the latency with the file only: XB_Log never waits for the network.
#include "app/XLogClient.h"
#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/SelectWorker.h"
#include "base/XLog.h"
#include "base/XMSG.h"
#include "base/XTimer.h"
#include "net/CompleteIO.h"
#include "net/NetSelectWoker.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 200000;
constexpr int kBatch = 5000;

// Counts the lines the log client forwards to it (message 911).
class Listener : public XBASIC::CMSGObject {
public:
    int OnMsg(XMSG* msg) override
    {
        if (msg->id == XBASIC::XMSG_LOG_TO_USER) {
            std::lock_guard<std::mutex> hold(m_mutex);
            ++m_seen;
            m_changed.notify_all();
        }
        return XBASIC::CMSGObject::OnMsg(msg);
    }
    void WaitFor(int n)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait(hold, [&] { return m_seen >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_seen = 0;
};

std::string Folder()
{
    char pattern[] = "/tmp/log_client_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : "/tmp";
}

// Wall-clock and CPU seconds of one run; CPU time is that of the whole process (every thread,
// user and system), which a loaded machine disturbs far less than the wall clock. For the client,
// caller is the CPU time of the thread that calls XB_Log, while it calls it.
struct Seconds {
    double wall = 1e9;
    double cpu = 1e9;
    double caller = 1e9;
};

double CpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ProcessCpuSeconds()
{
    return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// Keeps the fastest of several runs, wall clock and CPU time each.
void KeepBest(Seconds& best, Clock::time_point wallStart, double cpuStart)
{
    best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - wallStart).count());
    best.cpu = std::min(best.cpu, ProcessCpuSeconds() - cpuStart);
}

// kLines lines through the log client into the file.
void ClientRun(const std::string& path, Listener& listener, int& seenSoFar, Seconds& best)
{
    XB_LogInit(nullptr, path.c_str(), "", 0, "", 2, 4);
    XB_LogSetUser(listener.GetHandle(), 6);
    const Clock::time_point start = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    double caller = 0;
    // In batches that stay below the client's queue warning (10,000 messages), which would drop
    // the queue: every line is written.
    for (int batch = 0; batch < kLines / kBatch; ++batch) {
        const double callerStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (int i = 0; i < kBatch; ++i)
            XB_Log("bench.cpp", 1, 3, "SDK_LOG", "Dev", "cam", "State", "device %d changed its state to %s",
                   batch * kBatch + i, "connected");
        caller += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - callerStart;
        // The listener is shown a line once it is written.
        XB_Log("bench.cpp", 2, 6, "SDK_LOG", "", "", "", "end");
        seenSoFar += 1;
        listener.WaitFor(seenSoFar);
    }
    KeepBest(best, start, cpuStart);
    best.caller = std::min(best.caller, caller);
    XB_LogUnInit();
    XBASIC::InitLogBuffer();
}

// fwrite of the same number of lines of the same length, with the stream's own buffering.
void FwriteRun(const std::string& path, Seconds& best)
{
    const std::string line = R"({"Src":"bench.cpp:1","Prio":3,"Tag":"SDK_LOG","Type":"Dev","Obj":"cam","Key":"State",)"
                             R"("Value":"device 100000 changed its state to connected","Time":"26-12-13 16:40:00-123"})"
                             "\r\n";
    const Clock::time_point start = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    FILE* file = std::fopen(path.c_str(), "ab+");
    if (file == nullptr)
        return;
    for (int i = 0; i < kLines; ++i) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fwrite("_XJEND\r\n", 1, 8, file);
    }
    std::fclose(file);
    KeepBest(best, start, cpuStart);
}

// Nanoseconds per XB_Log call on this thread.
double CallerNanoseconds(int flags, const char* server, int port)
{
    XB_LogInit(nullptr, "", server, port, "bench", flags, 4);
    // Enough records before the measurement to fill the queue of 100.
    for (int i = 0; i < 1000; ++i)
        XB_Log("bench.cpp", 1, 3, "SDK_LOG", "", "", "", "filling %d", i);
    const int calls = 50000;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i)
        XB_Log("bench.cpp", 1, 3, "SDK_LOG", "Dev", "cam", "State", "device %d changed", i);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
    XB_LogUnInit();
    XBASIC::InitLogBuffer();
    return ns;
}

}  // namespace

int main()
{
    XMSG::SetPoolSize(2048);
    XBASIC::CreateRunDriver(4);
    XBASIC::CreateXTimer();
    XBASIC::CMSGObject::Init();
    SKT_InstallSelectWorker();
    XBASIC::InitReleaseQueue();
    XBASIC::StartSelectWorker();
    ULVAR::StartCompleteIO();
    XBASIC::InitLogBuffer();
    XBASIC::RegisterLogClient();
    const std::string folder = Folder();
    auto* listener = new Listener();
    listener->AddRef();
    int seen = 0;
    Seconds client;
    Seconds raw;
    for (int round = 0; round < 3; ++round) {
        const std::string clientPath = folder + "/client_" + std::to_string(round) + ".log";
        const std::string rawPath = folder + "/raw_" + std::to_string(round) + ".log";
        ClientRun(clientPath, *listener, seen, client);
        FwriteRun(rawPath, raw);
        std::remove(clientPath.c_str());
        std::remove(rawPath.c_str());
    }
    std::printf("log lines to the file: client %.0f lines/s, fwrite %.0f lines/s, ratio %.2fx (target 2x or less)\n",
                kLines / client.wall, kLines / raw.wall, client.wall / raw.wall);
    std::printf("CPU time per line (all threads): client %.0f ns, fwrite %.0f ns, ratio %.2fx\n",
                client.cpu * 1e9 / kLines, raw.cpu * 1e9 / kLines, client.cpu / raw.cpu);
    std::printf("CPU time per line of the thread that calls XB_Log: %.0f ns, ratio to fwrite %.2fx\n",
                client.caller * 1e9 / kLines, client.caller / raw.cpu);
    // Port 9 on loopback: nothing listens, the session never comes up and the queue stays full.
    const double fileOnly = CallerNanoseconds(2, "", 0);
    const double fullQueue = CallerNanoseconds(6, "127.0.0.1", 9);
    std::printf("XB_Log on the caller's thread: file only %.0f ns, network queue full %.0f ns, ratio %.2fx\n", fileOnly,
                fullQueue, fullQueue / fileOnly);
    XBASIC::DestroyObject(listener->GetHandle());
    listener->Release();
    rmdir(folder.c_str());
    ULVAR::StopCompleteIO();
    XBASIC::StopSelectWorker();
    XBASIC::DestroyXTimer();
    XBASIC::CMSGObject::UnInit();
    XBASIC::DestroyRunDriver();
    return 0;
}
