#include "base/XBasic.h"

#include "base/CrashReport.h"
#include "base/MSGObject.h"
#include "base/MsgBroadcast.h"
#include "base/OSUtils.h"
#include "base/RunDriver.h"
#include "base/SelectWorker.h"
#include "base/TaskDriver.h"
#include "base/XMSG.h"
#include "base/XTimer.h"

#include "sys/clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int kDefaultPoolSize = 2048;
constexpr int kTaskDriverThreads = 4;
constexpr std::uint32_t kStopGraceMs = 1000;

std::atomic<bool> g_started{false};
std::atomic<int> g_active{1};
std::atomic<int> g_appHandle{0};

}  // namespace

int XB_Init(const SXBasicInit* init)
{
    if (g_started.load())
        return 0;
    XBASIC::InstallCrashReportIfEnabled();
    OS::InitByteOrder();
    const SXBasicInit record = init != nullptr ? *init : SXBasicInit{0, 0, 0};
    std::printf("XBasic Version Time[%s %s]\n", __DATE__, __TIME__);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    XBASIC::InitReleaseQueue();
    const int poolSize = record.msgPoolSize >= 1 && record.msgPoolSize <= 50000
        ? record.msgPoolSize
        : kDefaultPoolSize;
    XMSG::SetPoolSize(poolSize);
    XBASIC::CreateRunDriver(record.runThreads >= 1 && record.runThreads <= 19 ? record.runThreads : 0);
    XBASIC::CreateXTimer();
    XBASIC::StartSelectWorker();
    for (int index = 0; index < 4; ++index)
        XB_CreateTaskDriver(kTaskDriverThreads, index);
    XBASIC::CMSGObject::Init();
    g_started.store(true);
    return 0;
}

int XB_UnInit()
{
    if (!g_started.load())
        return 0;
    sys::sleep_ms(kStopGraceMs);
    XBASIC::StopSelectWorker();
    XBASIC::DestroyXTimer();
    XB_DestroyTaskDrivers();
    XBASIC::CMSGObject::UnInit();
    XBASIC::DestroyRunDriver();
    XMSG::ClearPool();
    const int released = XBASIC::DrainReleaseQueue();
    g_started.store(false);
    return released;
}

int XB_SetActive(int flag)
{
    std::printf("XB_SetActive[%d]\n", flag);
    g_active.store(flag);
    XBASIC::CMsgBroadcast::Instance().Broadcast(XMSG::NewMsg(XBASIC::XMSG_ACTIVE, flag));
    XBASIC::SetRunDriversActive(flag);
    if (XBASIC::CXTimer* timer = XBASIC::GetXTimer())
        timer->SetActive(flag);
    return 0;
}

int XB_GetActive()
{
    return g_active.load();
}

void XB_SetAppHandle(int handle)
{
    g_appHandle.store(handle);
}

int XB_GetAppHandle()
{
    return g_appHandle.load();
}
