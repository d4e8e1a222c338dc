#include "app/XAPPBase.h"

#include "app/XLogClient.h"
#include "base/FileUtils.h"
#include "base/HandleCalls.h"
#include "base/OSUtils.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "base/XThread.h"
#include "net/NetSelectWoker.h"
#include "net/UlvarLib.h"
#include "strings/StrArray.h"

#include "platform/sys/clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace XBASIC;

namespace {

// Written by the thread that asks for the exit and polled by the one that waits for it.
std::atomic<int> g_exitRequest{0};
std::atomic<int> g_stopping{0};
// The single-instance lock, held until the process ends.
int g_lockFile = -1;

constexpr std::uint32_t kRequestPollMs = 1000;
constexpr std::uint32_t kReadyPollMs = 200;
constexpr std::uint32_t kSecondCopyWaitMs = 2000;

unsigned UnInitThread(void*)
{
    XAPP_UnInit();
    return 0;
}

}  // namespace

int XAPP_Init(const SXBasicInit* init)
{
    // The runtime's select worker and log sink live in the layers above it: put them in place
    // before the runtime starts, as the library's own start does.
    SKT_InstallSelectWorker();
    RegisterLogClient();
    XB_Init(init);
    ULVAR_Init(nullptr);
    return 0;
}

int XAPP_ParseArgs(SXAPPParam& param, int argc, char** argv)
{
    param.argc = argc;
    param.argv = argv;
    OS::StrArray items;
    if (argc > 1 && argv != nullptr && argv[1] != nullptr)
        items.Split(argv[1], "&");
    if (param.runbk == -1)
        param.runbk = items.GetIntOfKey("runbk", 1, '=');
    if (param.singleInstance != 0 && g_lockFile < 0) {
        OS::SZString module;
        OS::GetModulePath(module);
        const std::string name = std::string(OS::GetFileName(module.c_str())) + ".lock";
        g_lockFile = OS::TryLockFileByName(name.c_str());
        if (g_lockFile < 0) {
            XB_Log(__FILE__, __LINE__, 3, GetLogTag(), "", "", "", "It's aready running. exit....");
            sys::sleep_ms(kSecondCopyWaitMs);
            std::fflush(nullptr);
            // The runtime's threads are running: end without running static destructors under them.
            std::_Exit(0);
        }
    }
    return 0;
}

int XAPP_UnInit()
{
    CXDataCenter::ReleaseInstance();
    XB_LogUnInit();
    ULVAR_UnInit();
    XB_UnInit();
    g_stopping.store(0);
    return 0;
}

void XAPP_UnInitAsync()
{
    g_stopping.store(1);
    if (XThread::StartDetached(UnInitThread, nullptr) == 0) {
        XAPP_UnInit();
        return;
    }
    const std::uint64_t t0 = OS::GetTickMs();
    while (g_stopping.load() == 1 && OS::GetTickMs() - t0 < XAPP_EXIT_WAIT_MS)
        sys::sleep_ms(kReadyPollMs);
}

void XAPP_RequestExit()
{
    const int handle = CXDataCenter::GetInstanceHandle();
    if (handle == 0) {
        CXDataCenter::SetExitReady(1);
        g_exitRequest.store(XAPP_EXIT_REQUESTED);
        return;
    }
    CXDataCenter::SetExitReady(IsObjExist(handle) ? 0 : 1);
    SendMsg(XHandle(handle), XMSG::NewMsg(EMSG_TO_EXIT_APP));
    g_exitRequest.store(XAPP_EXIT_REQUESTED);
}

int WaitForExit()
{
    while (g_exitRequest.load() != XAPP_EXIT_REQUESTED)
        sys::sleep_ms(kRequestPollMs);
    const std::uint64_t t0 = OS::GetTickSeconds();
    const std::uint64_t t0Ms = OS::GetTickMs();
    while (CXDataCenter::GetExitReady() == 0 && OS::GetTickMs() - t0Ms < XAPP_EXIT_WAIT_MS) {
        XB_Log(__FILE__, __LINE__, 3, GetLogTag(), "", "", "", "WaitForExit [%d]\r\n", static_cast<int>(t0));
        // On the tick clock, like the bound the polls count towards.
        sys::sleep_tick_ms(kReadyPollMs);
    }
    return 0;
}

int XAPP_GetExitRequest()
{
    return g_exitRequest.load();
}
