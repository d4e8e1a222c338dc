// The registration server's reading of a connection's first bytes: any bytes, as a device or
// anyone else sends them, decide whether to wait, close, register a device (1008) or hand a media
// connection to a channel. Registered devices are dropped after each input.
#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/SelectWorker.h"
#include "base/XTimer.h"
#include "device/DASServer.h"
#include "device/DataCenter.h"
#include "net/CompleteIO.h"
#include "net/NetSelectWoker.h"

#include <cstdint>
#include <cstdlib>

namespace {

void StartRuntime()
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = (StartRuntime(), true);
    (void)started;
    const int decision =
        ULVR_LIB::DecideDASConnection(reinterpret_cast<const char*>(data), static_cast<int>(size), "127.0.0.1", 4000);
    if (decision < -1)
        std::abort();
    {
        XBASIC::CAutoLock guard;
        ULVR_LIB::CDataCenter::Instance(guard)->DestroyAllDevices();
    }
    XBASIC::DrainReleaseQueue();
    return 0;
}
