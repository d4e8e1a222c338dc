/*
 * Checks how a start argument settles runbk, and how an exit request travels from XAPP_RequestExit
 * through the data centre to WaitForExit. The exit tests share process-wide state, namely the
 * request, the ready flag and the one data centre instance, so a test that starts an instance also
 * releases it. The last test lets WaitForExit run on a second thread while the test thread moves
 * the tick clock.
 */
#include "app/XAPPBase.h"

#include "../base/RunOnTestClock.h"
#include "../base/RuntimeScope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

using namespace XBASIC;
using sdktest::WaitFor;

TEST(XAPPParseArgs, runbk_comes_from_the_first_argument_only_when_unresolved)
{
    struct Case {
        const char* argument;  // null: no argv[1]
        int runbk;
        int expected;
    };
    // A runbk of -1 means unresolved: only then is the argument read, and 1 is the result when it
    // has no key that is exactly runbk. So "runbkx=0" gives 1, while "runbk=0" does not change a 1
    // that was already set.
    const Case cases[] = {
        {"runbk=0&x=1", -1, 0}, {"x=1&runbk=0", -1, 0}, {"a=b&runbk=1", -1, 1}, {"x=1", -1, 1},      {"", -1, 1},
        {nullptr, -1, 1},       {"runbk=0", 1, 1},      {"runbk=1", 0, 0},      {"runbkx=0", -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument != nullptr ? c.argument : "(none)");
        std::string program = "program";
        std::string argument = c.argument != nullptr ? c.argument : "";
        std::vector<char*> argv{program.data()};
        if (c.argument != nullptr)
            argv.push_back(argument.data());
        // The list ends with a null as main's does, and argc leaves it out: 2 with an argument, 1
        // without.
        argv.push_back(nullptr);
        SXAPPParam param;
        param.runbk = c.runbk;
        EXPECT_EQ(XAPP_ParseArgs(param, static_cast<int>(argv.size()) - 1, argv.data()), 0);
        EXPECT_EQ(param.runbk, c.expected);
        EXPECT_EQ(param.argc, static_cast<int>(argv.size()) - 1);
        EXPECT_EQ(param.argv, argv.data());
    }
}

namespace {

class XAPPExitTest : public testing::Test {
protected:
    sdktest::RuntimeScope runtime{4};
};

}  // namespace

TEST_F(XAPPExitTest, an_exit_request_without_a_data_centre_is_ready_at_once)
{
    ASSERT_EQ(CXDataCenter::GetInstanceHandle(), 0);
    // Cleared first, so that the 1 read below can only come from this request.
    CXDataCenter::SetExitReady(0);
    XAPP_RequestExit();
    EXPECT_EQ(XAPP_GetExitRequest(), XAPP_EXIT_REQUESTED);
    EXPECT_EQ(CXDataCenter::GetExitReady(), 1);
    EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(XAPPExitTest, the_data_centre_becomes_ready_once_it_handled_the_request)
{
    auto* dc = new CXDataCenter;
    SXAPPParam param;
    param.dataCenter = dc;
    ASSERT_EQ(CXDataCenter::StartInstance(param), 0);
    ASSERT_EQ(dc->Start(), 0);
    XAPP_RequestExit();
    EXPECT_EQ(XAPP_GetExitRequest(), XAPP_EXIT_REQUESTED);
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(CXDataCenter::GetExitReady(), 1);
    EXPECT_FALSE(dc->IsTimerRunning());
    CXDataCenter::ReleaseInstance();
    EXPECT_EQ(CXDataCenter::GetInstanceHandle(), 0);
}

TEST_F(XAPPExitTest, waiting_for_exit_ends_8_s_after_the_request_when_the_data_centre_never_gets_ready)
{
    auto* dc = new CXDataCenter;
    SXAPPParam param;
    param.dataCenter = dc;
    ASSERT_EQ(CXDataCenter::StartInstance(param), 0);
    // A registered function keeps the data centre from being ready to end.
    sdktest::Probe* holder = new sdktest::Probe;
    dc->GetFunWorker().AddFun(holder->GetHandle(), 4, "live", 1, 0);
    XAPP_RequestExit();
    const std::uint64_t start = sys::tick_ms();
    auto waiting = std::async(std::launch::async, [] { return WaitForExit(); });
    // Objects with registered functions are sent the exit request, so the holder's first message
    // is awaited before the flag is read.
    ASSERT_TRUE(WaitFor([&] { return holder->Count() > 0; }));
    EXPECT_EQ(CXDataCenter::GetExitReady(), 0);
    // Its polls sleep on the tick clock, which the test moves through them.
    ASSERT_EQ(sdktest::RunOnTestClock([&] { return waiting.wait_for(std::chrono::minutes(1)); }),
              std::future_status::ready);
    // It cannot end before its bound: nothing sets the flag.
    EXPECT_GE(sys::tick_ms() - start, static_cast<std::uint64_t>(XAPP_EXIT_WAIT_MS));
    // Running out of time still returns 0, as a ready exit does; only the flag tells the two
    // apart.
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(CXDataCenter::GetExitReady(), 0);
    CXDataCenter::ReleaseInstance();
    DestroyObject(holder->GetHandle());
}
