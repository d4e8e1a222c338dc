// The exports that start and stop the library, and the frame state every export shares.
#include "UlvarSDK.h"

#include "api/BrevikMSGObject.h"
#include "api/ExportObjects.h"
#include "api/SDKConfig.h"

#include "app/XLogClient.h"

#include "base/HandleCalls.h"
#include "base/XBasic.h"
#include "device/DataCenter.h"
#include "device/DevStatusChecker.h"
#include "net/NetSelectWoker.h"
#include "net/UlvarLib.h"

#include "platform/sys/clock.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

std::atomic<std::int32_t> g_sdkHandle{0};

// Held through the whole of ULVR_Init and ULVR_UnInit, so that a start and a stop from two threads
// of a user program run one after the other: a stop never takes the runtime down under a start
// that has just made its SDK message object. Never destroyed: user threads may still call in
// while the process exits.
std::mutex& SDKLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

}  // namespace

XHandle ULVR_LIB::GetSDKHandle()
{
    return g_sdkHandle.load();
}

int32_t ULVR_Init(const ULVR_InitParam* pParam)
{
    if (!pParam)
        return ULVR_EE_BAD_PARAM;
    // From inside the callback the library runs, and a stop may hold the lock waiting for us.
    if (ULVR_LIB::IsInResultCallback())
        return 0;
    std::lock_guard<std::mutex> hold(SDKLock());
    SKT_InstallSelectWorker();
    XB_Init(nullptr);
    CDevStatusChecker::CreateInstance();
    ULVAR_Init(nullptr);
    if (g_sdkHandle.load() == 0) {
        g_sdkHandle.store((new ULVR_LIB::IBrevikMSGObject(pParam->pfnCallback, pParam->pUserData))->GetHandle());
        XBASIC::RegisterLogClient();
        ULVR_LIB::ApplySettings("SDKConfig.ini", "SDK_Log.log", pParam->nLogLevel);
        const ULVR_LIB::SDataCenterInit start{pParam->nLogLevel, g_sdkHandle.load()};
        XBASIC::CAutoLock guard;
        ULVR_LIB::CDataCenter::Instance(guard)->Init(&start);
    }
    {
        // The checker's change notices (13014) reach the result callback.
        XBASIC::CAutoLock guard;
        if (CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard))
            checker->SetNotifyHandle(g_sdkHandle.load());
    }
    ULVR_LIB::CExportObjects::Open();
    return 0;
}

int32_t ULVR_UnInit(void)
{
    // The stop would wait for the very callback that asks for it.
    if (ULVR_LIB::IsInResultCallback())
        return ULVR_EE_BAD_PARAM;
    std::lock_guard<std::mutex> hold(SDKLock());
    // Blocking calls of other threads return now with the stop's code, not at their time-out.
    ULVR_LIB::CExportObjects::WakeWaits();
    if (const XHandle sdk = g_sdkHandle.load(); sdk != 0) {
        // Returns after a callback in progress: none is called from here on.
        XBASIC::DestroyObject(sdk, 0);
        g_sdkHandle.store(0);
    }
    // Sessions, upgrades and searches the caller left end before the runtime goes.
    const int left = ULVR_LIB::CExportObjects::CloseAndEnd();
    // Work in flight on the worker threads may still end before the runtime goes. Measured on the
    // tick clock, which only tests move: for a program it is 4 s of real time.
    sys::sleep_tick_ms(4000);
    ULVR_LIB::CDataCenter::ReleaseInstance();
    CDevStatusChecker::DestroyInstance();
    ULVAR_UnInit();
    const int freed = XB_UnInit();
    return left > 0 || freed != 0 ? 1 : 0;
}
