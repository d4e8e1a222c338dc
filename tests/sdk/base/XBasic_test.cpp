#include "RuntimeScope.h"
#include "RunOnTestClock.h"

#include "base/ActiveSwitch.h"
#include "base/MsgBroadcast.h"
#include "base/RunDriver.h"
#include "base/SelectWorker.h"
#include "base/TaskDriver.h"
#include "base/XBasic.h"
#include "net/NetSelectWoker.h"

#include "platform/sys/thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace XBASIC;
using sdktest::Probe;
using sdktest::ThreadCount;
using sdktest::WaitFor;

namespace {

std::atomic<int> g_tasksRun{0};

int CountTask(XMSG*)
{
    ++g_tasksRun;
    return 0;
}

}  // namespace

// Each cycle: every part starts, works and stops again, leaving no thread and no object behind.
TEST(XBasic, start_and_stop_repeat_in_one_process_with_the_records_sizes)
{
    SKT_InstallSelectWorker();
    EXPECT_EQ(XB_UnInit(), 0) << "stop before any start does nothing";
    // A sanitizer may start a thread of its own with the first thread of the process.
    std::thread([] {}).join();
    const int base = ThreadCount();
    const int automatic = CRunDriver::ThreadCountFor(0, sys::cpu_count());
    struct Case {
        const SXBasicInit* record;
        int pool;
        int workers;
    };
    const SXBasicInit largest{0, 19, 50000};
    const SXBasicInit beyond{0, 20, 50001};
    const SXBasicInit empty{0, 0, 0};
    for (const Case& c : {Case{nullptr, 2048, automatic}, Case{&largest, 50000, 19}, Case{&beyond, 2048, automatic},
                          Case{&empty, 2048, automatic}}) {
        SCOPED_TRACE(c.pool);
        testing::internal::CaptureStdout();
        const int started = XB_Init(c.record);
        const std::string banner = testing::internal::GetCapturedStdout();
        ASSERT_EQ(started, 0);
        EXPECT_EQ(banner.rfind("XBasic Version Time[", 0), 0u) << banner;
        const int running = ThreadCount();
        const SXBasicInit other{0, 3, 10};
        EXPECT_EQ(XB_Init(&other), 0);
        EXPECT_EQ(ThreadCount(), running) << "a second start starts nothing";
        EXPECT_EQ(XMSG::GetPoolSize(), c.pool);
        ASSERT_NE(GetRunDriver(), nullptr);
        EXPECT_EQ(GetRunDriver()->GetThreadCount(), c.workers);
        EXPECT_NE(GetManagerHandle(), 0);

        // All four task drivers run tasks; an object destroyed meanwhile is released by the
        // select worker's pass, with nobody draining by hand.
        g_tasksRun = 0;
        for (int index = 0; index < 4; ++index)
            ASSERT_GT(XB_AddTask(XMSG::NewMsgFrom(0, 1), &CountTask, 0, 0, index), 0);
        ASSERT_TRUE(WaitFor([] { return g_tasksRun == 4; }));
        auto* probe = new Probe;
        const int live = Probe::Live();
        DestroyObject(probe->GetHandle(), 0);
        ASSERT_TRUE(WaitFor([&] { return Probe::Live() == live - 1; }));

        testing::internal::CaptureStdout();
        const int freed = sdktest::RunOnTestClock(XB_UnInit);
        const std::string report = testing::internal::GetCapturedStdout();
        EXPECT_EQ(freed, 0) << "the manager and the task drivers are freed before the last release pass";
        EXPECT_EQ(report.find("Not Destory"), std::string::npos) << report;
        EXPECT_EQ(sdktest::RegisteredObjects(), 0);
        EXPECT_EQ(GetRunDriver(), nullptr);
        EXPECT_EQ(GetXTimer(), nullptr);
        EXPECT_EQ(GetManagerHandle(), 0);
        EXPECT_EQ(XMSG::GetPoolSize(), 0);
        // Every thread the start made has ended, or has begun to.
        EXPECT_TRUE(WaitFor([&] { return ThreadCount() == base; })) << ThreadCount() << " " << base;
        EXPECT_EQ(XB_UnInit(), 0);
    }
}

TEST(XBasic, the_managers_message_20_switches_the_library_and_tells_listeners_of_message_4)
{
    sdktest::RuntimeScope runtime;
    auto* listener = new Probe;
    listener->AddRef();
    SMsgReceiver receiver{listener->GetHandle(), nullptr};
    CMsgBroadcast::Instance().AddListener(XMSG_ACTIVE, receiver);
    testing::internal::CaptureStdout();
    SendMsg(GetManagerHandle(), XMSG::NewMsg(XMSG_SET_ACTIVE, 0));
    // The broadcast comes before the switches of the run drivers and the timer: the timer's is
    // the last, so the test waits for it too.
    const bool told = WaitFor([&] { return listener->Count() == 1 && GetXTimer()->GetActive() == 0; });
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(told);
    EXPECT_EQ(printed, "XB_SetActive[0]\n");
    EXPECT_EQ(listener->History()[0].param1, 0);
    EXPECT_EQ(XB_GetActive(), 0);
    EXPECT_EQ(GetRunDriver()->GetActive(), 0);
    EXPECT_EQ(GetXTimer()->GetActive(), 0);
    testing::internal::CaptureStdout();
    XB_SetActive(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "XB_SetActive[1]\n");
    EXPECT_EQ(XB_GetActive(), 1);
    CMsgBroadcast::Instance().RemoveListener(XMSG_ACTIVE, receiver);
    XB_SetAppHandle(0x1234);
    EXPECT_EQ(XB_GetAppHandle(), 0x1234);
    DestroyObject(listener->GetHandle(), 0);
    DrainReleaseQueue();
    listener->Release();
}
