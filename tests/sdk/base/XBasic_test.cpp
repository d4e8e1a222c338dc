#include "base/XBasic.h"

#include "base/HandleCalls.h"
#include "base/RunDriver.h"
#include "base/XMSG.h"
#include "base/XTimer.h"

#include "platform/sys/thread.h"

#include <gtest/gtest.h>

namespace {

TEST(XBasic, start_takes_pool_size_and_thread_count_only_within_their_ranges)
{
    const int automatic = XBASIC::CRunDriver::ThreadCountFor(0, sys::cpu_count());
    const SXBasicInit largest{0, 19, 50000}, beyond{0, 20, 50001}, empty{0, 0, 0};
    struct Case {
        const SXBasicInit* record;
        int pool, threads;
    } cases[] = {
        {nullptr, 2048, automatic},
        {&largest, 50000, 19},
        {&beyond, 2048, automatic},
        {&empty, 2048, automatic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record ? c.record->runThreads : -1);
        ASSERT_EQ(XB_Init(c.record), 0);
        ASSERT_NE(XBASIC::GetRunDriver(), nullptr);
        EXPECT_EQ(XMSG::GetPoolSize(), c.pool);
        EXPECT_EQ(XBASIC::GetRunDriver()->GetThreadCount(), c.threads);
        EXPECT_NE(XBASIC::GetXTimer(), nullptr);
        EXPECT_NE(XBASIC::GetManagerHandle(), 0);
        XB_UnInit();
        EXPECT_EQ(XBASIC::GetRunDriver(), nullptr);
        EXPECT_EQ(XBASIC::GetXTimer(), nullptr);
        EXPECT_EQ(XBASIC::GetManagerHandle(), 0);
        EXPECT_EQ(XMSG::GetPoolSize(), 0);
    }
}

TEST(XBasic, a_second_start_changes_nothing_and_a_stop_reports_what_it_freed)
{
    EXPECT_EQ(XB_UnInit(), 0);  // never started: nothing to stop
    ASSERT_EQ(XB_Init(nullptr), 0);
    XBASIC::CRunDriver* driver = XBASIC::GetRunDriver();
    const SXBasicInit other{0, 3, 10};
    EXPECT_EQ(XB_Init(&other), 0);
    EXPECT_EQ(XBASIC::GetRunDriver(), driver);
    EXPECT_EQ(XMSG::GetPoolSize(), 2048);
    // The manager object was destroyed by the stop and freed by its last release pass.
    EXPECT_EQ(XB_UnInit(), 1);
    EXPECT_EQ(XB_UnInit(), 0);
}

}  // namespace
