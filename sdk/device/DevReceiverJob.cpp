/*
 * Starts and ends an object's work with a device: a begin message to itself, then a repeating tick
 * and a receiver registration, both undone at the end.
 */
#include "device/DevReceiverJob.h"

#include "base/HandleCalls.h"
#include "base/XTimer.h"

namespace ULVR_LIB {

namespace {

constexpr int kJobTickMs = 1000;

}  // namespace

XHandle PostJobBegin(XHandle job, int beginMsg)
{
    XBASIC::SendMsg(job, XMSG::NewMsg(beginMsg));
    return job;
}

int BeginDeviceJob(XHandle job, XHandle device, int receiverMsg, int tickMsg)
{
    const int timer = XB_SetXTimer(job, kJobTickMs, XMSG::NewMsg(tickMsg), -1);
    XBASIC::SendMsg(device, XMSG::NewMsgFrom(job, receiverMsg, 1));
    return timer;
}

// Needs the same receiverMsg and device as BeginDeviceJob, whose registration it takes back.
void EndDeviceJob(XHandle job, XHandle device, int receiverMsg, int& timer)
{
    XB_StopXTimer(timer);
    XBASIC::SendMsg(device, XMSG::NewMsgFrom(job, receiverMsg, -1));
}

}  // namespace ULVR_LIB
