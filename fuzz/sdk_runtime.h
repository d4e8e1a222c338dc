// The SDK's runtime for a fuzz target that drives message objects and sockets: the message pool,
// two workers, the timer, the manager, the select worker and the completion port, started once
// per process and never stopped (the process ends with the fuzzer).
#pragma once

#include "base/MSGObject.h"
#include "base/SelectWorker.h"
#include "base/XTimer.h"
#include "net/CompleteIO.h"
#include "net/NetSelectWoker.h"

inline void StartSdkRuntime()
{
    XMSG::SetPoolSize(256);
    XBASIC::CreateRunDriver(2);
    XBASIC::CreateXTimer();
    XBASIC::CMSGObject::Init();
    SKT_InstallSelectWorker();
    XBASIC::InitReleaseQueue();
    XBASIC::StartSelectWorker();
    ULVAR::StartCompleteIO();
}
