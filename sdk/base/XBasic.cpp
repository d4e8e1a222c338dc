#include "base/XBasic.h"

#include "base/CrashReport.h"
#include "base/MSGObject.h"
#include "base/OSUtils.h"
#include "base/RunDriver.h"
#include "base/SelectWorker.h"
#include "base/TaskDriver.h"
#include "base/XLog.h"
#include "base/XMSG.h"
#include "base/XTimer.h"

#include "platform/sys/clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

constexpr int kTaskDrivers = 4;
constexpr int kTaskDriverThreads = 4;
constexpr std::uint32_t kStopGraceMs = 1000;

// Start and stop may come from two threads of a user program at once; each runs whole, so a stop
// never tears down what a start is still building. Never destroyed: library threads may still
// look at the runtime while the process exits.
std::mutex& LifecycleLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

bool g_started = false;
std::atomic<int> g_appHandle{0};

int InRange(int value, int low, int high, int otherwise)
{
    return value >= low && value <= high ? value : otherwise;
}

}  // namespace

int XB_Init(const SXBasicInit* init)
{
    std::lock_guard<std::mutex> hold(LifecycleLock());
    if (g_started)
        return 0;
    XBASIC::InstallCrashReportIfEnabled();
    OS::InitByteOrder();
    const SXBasicInit record = init ? *init : SXBasicInit{0, 0, 0};
    std::printf("XBasic Version Time[%s %s]\n", __DATE__, __TIME__);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    XBASIC::InitReleaseQueue();
    XMSG::SetPoolSize(InRange(record.poolSize, 1, 50000, 2048));
    XBASIC::CreateRunDriver(InRange(record.runThreads, 1, 19, 0));
    XBASIC::CreateXTimer();
    XBASIC::StartSelectWorker();
    XBASIC::InitLogBuffer();
    for (int index = 0; index < kTaskDrivers; ++index)
        XB_CreateTaskDriver(kTaskDriverThreads, index);
    XBASIC::CMSGObject::Init();
    g_started = true;
    return 0;
}

int XB_UnInit()
{
    std::lock_guard<std::mutex> hold(LifecycleLock());
    if (!g_started)
        return 0;
    // Work in flight may still end first (on the tick clock, which only tests move).
    sys::sleep_tick_ms(kStopGraceMs);
    XBASIC::StopSelectWorker();
    XBASIC::DestroyXTimer();
    // Before the log goes: a task left running past the stop's wait is logged.
    XB_DestroyTaskDrivers();
    // The runtime's own objects are freed as each part goes (the select worker, which drains the
    // queue otherwise, has stopped), so that the last pass finds only objects a caller left.
    XBASIC::DrainReleaseQueue();
    XB_LogUnInit();
    XBASIC::CMSGObject::UnInit();
    XBASIC::DrainReleaseQueue();
    XBASIC::DestroyRunDriver();
    XMSG::ClearPool();
    const int freed = XBASIC::DrainReleaseQueue();
    g_started = false;
    return freed;
}

void XB_SetAppHandle(int handle)
{
    g_appHandle.store(handle);
}

int XB_GetAppHandle()
{
    return g_appHandle.load();
}
