#include "base/XBasic.h"

#include "base/MSGObject.h"
#include "base/OSUtils.h"
#include "base/RunDriver.h"
#include "base/XLog.h"
#include "base/XMSG.h"
#include "base/XTimer.h"

#include "platform/sys/clock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

// Start and stop may come from two threads of a user program at once; each runs whole, so a stop
// never tears down what a start is still building. Never destroyed: library threads may still
// look at the runtime while the process exits.
std::mutex& LifecycleLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

bool g_started = false;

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
    OS::InitByteOrder();
    const SXBasicInit record = init ? *init : SXBasicInit{0, 0, 0};
    std::printf("XBasic Version Time[%s %s]\n", __DATE__, __TIME__);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    XMSG::SetPoolSize(InRange(record.poolSize, 1, 50000, 2048));
    XBASIC::CreateRunDriver(InRange(record.runThreads, 1, 19, 0));
    XBASIC::CreateXTimer();
    XBASIC::InitLogBuffer();
    XBASIC::CMSGObject::Init();
    g_started = true;
    return 0;
}

int XB_UnInit()
{
    std::lock_guard<std::mutex> hold(LifecycleLock());
    if (!g_started)
        return 0;
    sys::sleep_ms(1000);
    XBASIC::DestroyXTimer();
    XB_LogUnInit();
    XBASIC::CMSGObject::UnInit();
    XBASIC::DestroyRunDriver();
    XMSG::ClearPool();
    const int freed = XBASIC::DrainReleaseQueue();
    g_started = false;
    return freed;
}
