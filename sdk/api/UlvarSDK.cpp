// The exports that start and stop the library, and the frame state every export shares.
#include "UlvarSDK.h"

#include "api/BrevikMSGObject.h"
#include "api/SDKConfig.h"

#include "app/XLogClient.h"

#include "base/HandleCalls.h"
#include "base/XBasic.h"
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
        return -99999;
    std::lock_guard<std::mutex> hold(SDKLock());
    SKT_InstallSelectWorker();
    XB_Init(nullptr);
    ULVAR_Init(nullptr);
    if (g_sdkHandle.load() == 0) {
        g_sdkHandle.store((new ULVR_LIB::IBrevikMSGObject(pParam->pfnCallback, pParam->pUserData))->GetHandle());
        XBASIC::RegisterLogClient();
        ULVR_LIB::ApplySettings("SDKConfig.ini", "SDK_Log.log", pParam->nLogLevel);
    }
    return 0;
}

int32_t ULVR_UnInit(void)
{
    std::lock_guard<std::mutex> hold(SDKLock());
    if (const XHandle sdk = g_sdkHandle.load(); sdk != 0) {
        XBASIC::DestroyObject(sdk, 0);
        g_sdkHandle.store(0);
    }
    // Work in flight on the worker threads may still end before the runtime goes.
    sys::sleep_ms(4000);
    ULVAR_UnInit();
    return XB_UnInit();
}
