#include "UlvarSDK.h"

#include "api/BrevikMSGObject.h"

#include "base/HandleCalls.h"
#include "base/RunDriver.h"
#include "base/XIndex.h"
#include "base/XMSG.h"
#include "base/XTimer.h"

#include "../base/RuntimeScope.h"
#include "../base/TempDir.h"
#include "../base/RunOnTestClock.h"

#include "platform/sys/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct SeenCall {
    int32_t object, id, param1, param2, param3;
    std::string text;
    void* data;
    int32_t seq;
    void* user;
};

// What one result callback was called with, for the thread that waits on it.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SeenCall> seen;

    void Add(SeenCall s)
    {
        std::lock_guard<std::mutex> hold(mutex);
        seen.push_back(std::move(s));
        changed.notify_all();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(mutex);
        seen.clear();
    }
    std::vector<SeenCall> WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait_for(hold, std::chrono::minutes(1), [&] { return seen.size() >= count; });
        return seen;
    }
};

Recorder first_calls, second_calls;

int32_t record(Recorder& recorder, int32_t object, int32_t id, int32_t p1, int32_t p2, int32_t p3, const char* text,
               void* data, int32_t seq, void* user)
{
    recorder.Add(SeenCall{object, id, p1, p2, p3, text ? text : "(null)", data, seq, user});
    return 0;
}

int32_t on_first(int32_t o, int32_t id, int32_t p1, int32_t p2, int32_t p3, const char* s, void* d, int32_t q, void* u)
{
    return record(first_calls, o, id, p1, p2, p3, s, d, q, u);
}

int32_t on_second(int32_t o, int32_t id, int32_t p1, int32_t p2, int32_t p3, const char* s, void* d, int32_t q, void* u)
{
    return record(second_calls, o, id, p1, p2, p3, s, d, q, u);
}

int RegisteredObjects()
{
    int n = 0;
    for (int k = 0; k < 8; ++k)
        n += XBASIC::GetObjectTable(k).GetUsedCount();
    return n;
}

TEST(UlvarSDK, results_reach_the_first_callback_with_every_field_until_the_library_stops)
{
    // What an earlier run of the case in this process recorded (a repeated run) is not this run's.
    first_calls.Clear();
    second_calls.Clear();
    int first_user = 0, second_user = 0;
    const ULVR_InitParam first{0, on_first, &first_user};
    ASSERT_EQ(ULVR_Init(&first), 0);
    const XHandle sdk = ULVR_LIB::GetSDKHandle();
    ASSERT_NE(sdk, 0);
    const ULVR_InitParam second{3, on_second, &second_user};
    EXPECT_EQ(ULVR_Init(&second), 0);
    EXPECT_EQ(ULVR_LIB::GetSDKHandle(), sdk);

    char body[] = "{\"Ret\":100}";
    XBASIC::SendMsg(sdk, XMSG::NewMsgFrom(0x123, 12001, 7, 11, 1001, body, "LoginReply", nullptr, 42));
    // (A state message would be of no device here: one that names none never reaches the callback.)
    XBASIC::SendMsg(sdk, XMSG::NewMsg(ULVR_MSG_ALARM_CLOSED, 6, -1000, 4));
    const std::vector<SeenCall> seen = first_calls.WaitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].object, 0x123);
    EXPECT_EQ(seen[0].id, 12001);
    EXPECT_EQ(seen[0].param1, 7);
    EXPECT_EQ(seen[0].param2, 11);
    EXPECT_EQ(seen[0].param3, 1001);
    EXPECT_EQ(seen[0].text, "LoginReply");
    EXPECT_EQ(seen[0].data, static_cast<void*>(body));
    EXPECT_EQ(seen[0].seq, 42);
    EXPECT_EQ(seen[0].user, &first_user);
    // A message without text or data still hands the callback a text, and the sender it has.
    EXPECT_EQ(seen[1].object, -1);
    EXPECT_EQ(seen[1].id, ULVR_MSG_ALARM_CLOSED);
    EXPECT_EQ(seen[1].param1, 6);
    EXPECT_EQ(seen[1].param2, -1000);
    EXPECT_EQ(seen[1].text, "");
    EXPECT_EQ(seen[1].data, nullptr);
    EXPECT_EQ(seen[1].user, &first_user);
    EXPECT_TRUE(second_calls.WaitFor(0).empty());

    const int32_t stopped = sdktest::RunOnTestClock(ULVR_UnInit);
    EXPECT_TRUE(stopped == 0 || stopped == 1) << stopped;
    EXPECT_EQ(ULVR_LIB::GetSDKHandle(), 0);
    EXPECT_EQ(XBASIC::GetRunDriver(), nullptr);
    EXPECT_EQ(XBASIC::GetXTimer(), nullptr);
    EXPECT_EQ(RegisteredObjects(), 0);
}

TEST(UlvarSDK, starts_from_several_threads_at_once_make_one_SDK_object)
{
    const ULVR_InitParam param{0, nullptr, nullptr};
    std::vector<std::thread> starters;
    std::vector<int32_t> results(4, -1);
    for (int i = 0; i < 4; ++i)
        starters.emplace_back([&, i] { results[i] = ULVR_Init(&param); });
    for (auto& starter : starters)
        starter.join();
    EXPECT_EQ(results, std::vector<int32_t>(4, 0));
    const XHandle sdk = ULVR_LIB::GetSDKHandle();
    ASSERT_NE(sdk, 0);
    EXPECT_TRUE(XBASIC::IsObjExist(sdk));
    // The manager, the four task drivers, the SDK message object and the data centre's, once what
    // the starts set going has settled.
    EXPECT_TRUE(sdktest::WaitFor([] { return RegisteredObjects() == 7; })) << RegisteredObjects();
    // With a null callback results are dropped.
    XBASIC::SendMsg(sdk, XMSG::NewMsg(12500, 6));
    sdktest::RunOnTestClock(ULVR_UnInit);
    EXPECT_EQ(RegisteredObjects(), 0);
}

// Nobody moves the tick clock in a program: the stop waits its 4 s for work in flight, then 1 s
// for the networking layer and 1 s for the runtime, in real time.
TEST(UlvarSDK, a_stop_waits_six_seconds_of_real_time_when_nobody_moves_the_clock)
{
    // Whole milliseconds of the monotonic clock, counted as the tick clock counts them.
    const auto real_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
    const ULVR_InitParam param{0, nullptr, nullptr};
    ASSERT_EQ(ULVR_Init(&param), 0);
    const auto before = real_ms();
    const int32_t stopped = ULVR_UnInit();
    EXPECT_TRUE(stopped == 0 || stopped == 1) << stopped;
    EXPECT_GE(real_ms() - before, std::chrono::milliseconds(6000));
    EXPECT_EQ(RegisteredObjects(), 0);
}

// A user's program faults: with "CrashReport" on in its SDKConfig.ini it leaves a report in its
// folder, without it nothing.
TEST(UlvarSDK, a_crash_report_is_written_only_when_the_settings_file_asks_for_it)
{
    for (const bool wanted : {true, false}) {
        TempDir dir;
        dir.write("SDKConfig.ini", wanted ? R"({"CrashReport":1})" : R"({})");
        std::string output;
        const sys::run_result result =
            sys::run_process({ULVAR_CUSTOMER_PROGRAM, "crash_in", dir.path()}, output, 60000);
        EXPECT_EQ(result.status, sys::run_result::finished) << output;
        EXPECT_NE(result.exit_code, 0) << "the fault still ends the program";
        int reports = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            reports += entry.path().extension() == ".dmp" ? 1 : 0;
        EXPECT_EQ(reports, wanted ? 1 : 0) << output;
    }
}

}  // namespace
