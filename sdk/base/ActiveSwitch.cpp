/*
 * Stores the flag first and only then tells the listeners, the run drivers and the timer, in that
 * order, so code that reacts by calling XB_GetActive does not read the value from before the
 * change.
 */
#include "base/ActiveSwitch.h"

#include "base/MSGObject.h"
#include "base/MsgBroadcast.h"
#include "base/RunDriver.h"
#include "base/XMSG.h"
#include "base/XTimer.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<int> g_active{1};

}  // namespace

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
