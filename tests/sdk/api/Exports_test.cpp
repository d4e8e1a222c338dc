// The exported calls as a program of the SDK's users makes them, against a simulated device
// (tools/devsim): login, configuration, raw requests, upgrade and logout reaching the result
// callback; arguments, dead handles and a library that is not started; the callback's guarantees
// around ULVR_UnInit. Every case starts and stops the library itself.
#include "UlvarSDK.h"

#include "ExportsHarness.h"

#include "../base/TempDir.h"
#include "../base/RunOnTestClock.h"
#include "../device/DevsimPeer.h"
#include "../device/SessionHarness.h"
#include "../net/LoopbackPeers.h"
#include "support/private_namespace.h"

#include "api/BrevikMSGObject.h"
#include "base/HandleCalls.h"
#include "base/XIndex.h"
#include "base/XLog.h"
#include "base/XMSG.h"
#include "app/XLogClient.h"
#include "device/HitTestIP.h"
#include "device/SDKAttr.h"
#include "json/UlvJson.h"
#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using sdktest::DevsimRecord;
using namespace exports_harness;
using sdktest::RunOnTestClock;

// Zero-initialised first, so the fields not set here stay empty or 0. The cloud case compares
// these three values with the OPReqVersion body the device recorded, so a change here has to be
// made there too.
ULVR_CloudUpgradeParam CloudRecord()
{
    ULVR_CloudUpgradeParam cloud{};
    std::snprintf(cloud.szVersionName, sizeof cloud.szVersionName, "V5.0.1.R");
    std::snprintf(cloud.szVersionDate, sizeof cloud.szVersionDate, "2026-11-30");
    cloud.nLength = 7340032;
    return cloud;
}

// Shared ground of the cases: one record of results, one temporary directory and the helpers that
// wait on the record. GoogleTest runs TearDown after a failed ASSERT as well, so a case may return
// early with sessions still open and leave them to the stop there.
class ExportsTest : public testing::Test {
protected:
    // The default user pointer is the fixture's own record, which OnResult casts back to Results.
    // A different callback that hands its pointer on to OnResult has to be given a Results here as
    // well. The ASSERT leaves only this helper, not the case that called it.
    void Start(ULVR_ResultCallback callback = OnResult, void* user = nullptr)
    {
        const ULVR_InitParam init{0, callback, user != nullptr ? user : &results};
        ASSERT_EQ(ULVR_Init(&init), 0);
    }
    void TearDown() override
    {
        // The stop also runs for cases that have stopped the library already or did not start it,
        // so it relies on a repeated stop being harmless. It has to come before the count, since
        // sessions a case left open are still registered until then.
        RunOnTestClock(ULVR_UnInit);
        EXPECT_EQ(RegisteredObjects(), 0) << "nothing of the library is left after its stop";
    }
    // A device logged in through the exports.
    int LoggedIn(DevsimPeer& devsim)
    {
        // The password is LoginRecord's default. The login returns a handle at once and the
        // outcome comes through the callback, hence the wait for a state message before the handle
        // goes to the case.
        ULVR_LoginParam login = LoginRecord(devsim.Address(), devsim.Port());
        const int device = ULVR_DevLogin(&login, kAnswerMs, 5);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a helper that returns
        // a value. The case goes on with whatever handle came back.
        EXPECT_GT(device, 0);
        EXPECT_TRUE(results.WaitFor(ULVR_MSG_DEV_STATE));
        return device;
    }
    // Writes size bytes into the temporary directory and returns the path. The stream is closed as
    // the function returns, so the content is written out before a caller passes the path on. Two
    // calls with one size name the same file.
    std::string File(std::int64_t size)
    {
        const std::string path = dir / ("firmware" + std::to_string(size) + ".bin");
        std::ofstream out(path, std::ios::binary);
        // The low byte of i * 13 gives content that differs from byte to byte: i = 19 gives 247, i
        // = 20 gives 260, which is stored as 4. As 13 is odd, the pattern repeats after 256 bytes.
        for (std::int64_t i = 0; i < size; ++i)
            out.put(static_cast<char>(i * 13));
        return path;
    }
    // The (stage, value) pairs of the file upgrades in the order they arrived. They are not
    // filtered by handle, so a case that compares the whole list does it while a single upgrade
    // has reported.
    std::vector<std::pair<int, int>> Stages()
    {
        std::vector<std::pair<int, int>> stages;
        for (const Result& r : results.WithId(ULVR_MSG_UPGRADE))
            stages.emplace_back(r.param1, r.param2);
        return stages;
    }
    // A cloud upgrade of the device once it has reported its first progress.
    int CloudUpgradeWithProgress(int device)
    {
        // The record lives only until this helper returns while the upgrade goes on, which works
        // because the export copies it; the case that overwrites its record after the call checks
        // that.
        const ULVR_CloudUpgradeParam cloud = CloudRecord();
        const int upgrade = ULVR_Upgrade_Cloud(device, &cloud);
        // Cloud upgrades report under 13011, not under ULVR_MSG_UPGRADE, so the helpers of the two
        // kinds do not see each other's results.
        EXPECT_TRUE(results.WaitFor(13011));
        return upgrade;
    }
    // The stages and values the cloud upgrade reported.
    std::vector<std::pair<int, int>> CloudStages(int upgrade)
    {
        std::vector<std::pair<int, int>> stages;
        // Filtered by handle, unlike Stages: the table case below runs several upgrades against
        // one record, and the earlier rows' reports are still in it.
        for (const Result& r : results.WithId(13011))
            if (r.object == upgrade)
                stages.emplace_back(r.param1, r.param2);
        return stages;
    }
    // Waits for the cloud upgrade's stage-6 report.
    bool WaitForCloudEnd(int upgrade)
    {
        // The handle is part of the condition because the record is not cleared between starts.
        // Without it, the stage 6 of an earlier row would end the wait of the next one at once.
        return results.WaitUntil([upgrade](const std::vector<Result>& all) {
            return std::any_of(all.begin(), all.end(), [upgrade](const Result& r) {
                return r.id == 13011 && r.object == upgrade && r.param1 == 6;
            });
        });
    }
    // Looks for the exact pair, so Saw(ULVR_UPGRADE_END, 50) does not take the final {6, 100} for
    // the halfway report.
    bool Saw(int stage, int value)
    {
        const auto stages = Stages();
        return std::find(stages.begin(), stages.end(), std::make_pair(stage, value)) != stages.end();
    }
    // The end stage is reported more than once: a good run gives {6, 50} before the restart and
    // {6, 100} after it. So 50 does not count as the end, while 100 or a negative code does.
    bool WaitForUpgradeEnd()
    {
        return results.WaitUntil([](const std::vector<Result>& all) {
            for (const Result& r : all)
                if (r.id == ULVR_MSG_UPGRADE && r.param1 == ULVR_UPGRADE_END && (r.param2 == 100 || r.param2 < 0))
                    return true;
            return false;
        });
    }

    // Written by the callback while the library runs. As a member it outlives TearDown, whose stop
    // is the last moment at which a result can still be added.
    Results results;
    TempDir dir;
};

// One session through the whole round: login, settings, raw requests, the device's own record of
// what it received, logout, and calls on the dead handle. Each request carries a sequence number
// of its own (21 to 26, then 31 to 33), by which an answer is matched to its request.
TEST_F(ExportsTest, login_configuration_raw_requests_and_logout_reach_the_callback)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start("")) << devsim.Error();
    Start();
    ULVR_LoginParam login = LoginRecord(devsim.Address(), devsim.Port());
    const int device = ULVR_DevLogin(&login, kAnswerMs, 5);
    ASSERT_GT(device, 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_DEV_STATE));
    // Read without a wait of its own: the case counts on the login's answer being recorded before
    // the state message it has just waited for. If it were not, at(0) would throw.
    const Result answer = results.WithId(ULVR_MSG_LOGIN).at(0);
    EXPECT_EQ(answer.object, device);
    EXPECT_GE(answer.param1, 0);
    EXPECT_EQ(answer.param3, 1001);
    EXPECT_EQ(answer.seq, 5);
    const Result state = results.WithId(ULVR_MSG_DEV_STATE).at(0);
    EXPECT_EQ(state.object, device);
    EXPECT_EQ(state.param1, 6);
    EXPECT_EQ(state.param2, 0);
    EXPECT_GT(state.param3, 0) << "the channel count";
    EXPECT_EQ(state.seq, 0);

    EXPECT_GE(ULVR_DevGetSysConfig(device, "NetWork.NetCommon", 21, kAnswerMs, 1042), 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_GET_SYS_CONFIG));
    const Result got = results.WithId(ULVR_MSG_GET_SYS_CONFIG).at(0);
    EXPECT_EQ(got.object, device);
    EXPECT_EQ(got.param1, 0);
    // Here param3 is the message id of the answer, one above that of the request: 1042 asked, 1043
    // answered. The raw request further down shows the same with 1020 and 1021.
    EXPECT_EQ(got.param3, 1043);
    EXPECT_EQ(got.seq, 21);
    EXPECT_NE(got.data.find("TCPPort"), std::string::npos) << got.data;
    // OnResult cuts the text at its NUL while param2 counts the NUL too, so a body of 300
    // characters comes with a param2 of 301.
    EXPECT_EQ(got.param2, static_cast<int>(got.data.size()) + 1) << "the body and its NUL";

    const std::string location = R"({"Name": "General.Location", "General.Location": {"Language": "English"}})";
    // The length passed includes the terminating NUL, hence the + 1. This request and the four
    // after it are sent without waiting in between; their answers are collected together below.
    EXPECT_GE(ULVR_DevSetSysConfig(device, "General.Location", location.c_str(), static_cast<int>(location.size()) + 1,
                                   22, kAnswerMs, 1040),
              0);
    EXPECT_GE(ULVR_DevGetChnConfig(device, 3, "Camera.Param", 23, kAnswerMs, 1042), 0);
    EXPECT_GE(ULVR_DevSetChnConfig(device, 1, "Camera.Param", nullptr, 0, 24, kAnswerMs, 1040), 0);
    // For raw requests the caller chooses the id under which the answer comes back. The two use
    // different ids, 12477 and 12478, so that each can be waited for separately.
    EXPECT_GE(ULVR_DevSendData(device, "SystemInfo", nullptr, 0, 25, kAnswerMs, 1020, 12477), 0);
    // The last four arguments are the extra header values. The first two, 7 and 1, are looked up
    // in the device's record below as "channel" and "end".
    EXPECT_GE(ULVR_DevSendDataEx(device, "", nullptr, 0, 26, kAnswerMs, 1020, 12478, 7, 1, 2, 3), 0);
    for (int id :
         {int{ULVR_MSG_SET_SYS_CONFIG}, int{ULVR_MSG_GET_CHN_CONFIG}, int{ULVR_MSG_SET_CHN_CONFIG}, 12477, 12478})
        ASSERT_TRUE(results.WaitFor(id)) << id;
    EXPECT_EQ(results.WithId(ULVR_MSG_SET_SYS_CONFIG).at(0).param1, 0);
    EXPECT_EQ(results.WithId(ULVR_MSG_SET_SYS_CONFIG).at(0).seq, 22);
    // Channel settings this device does not have: its refusal, converted.
    EXPECT_EQ(results.WithId(ULVR_MSG_GET_CHN_CONFIG).at(0).param1, -70607);
    EXPECT_EQ(results.WithId(ULVR_MSG_GET_CHN_CONFIG).at(0).seq, 23);
    const Result raw = results.WithId(12477).at(0);
    EXPECT_EQ(raw.param1, 0);
    EXPECT_EQ(raw.param3, 1021);
    EXPECT_EQ(raw.seq, 25);
    EXPECT_NE(raw.data.find("SerialNo"), std::string::npos) << raw.data;
    EXPECT_EQ(results.WithId(12478).at(0).seq, 26);

    // Taken only after the answers above have arrived, so the requests they belong to are in the
    // device's record by now.
    DevsimRecord record(devsim.Record());
    std::vector<std::string> names;
    cJSON* last = nullptr;
    for (int i = 0; i < record.Count("record/messages"); ++i) {
        cJSON* message = record.Item("record/messages", i);
        if (cJSON* body = cJSON_GetObjectItem(message, "body"))
            if (cJSON* name = cJSON_GetObjectItem(body, "Name"))
                names.push_back(name->valuestring);
        // Ends up on the last message the device received, which has to be the request with the
        // extra header values. Another request added after that one would break the checks on
        // 1020, 7 and 1.
        last = message;
    }
    // A channel request sends the channel as part of the name, with the index as given and not
    // counted from one: channel 3 of "Camera.Param" goes out as "Camera.Param.[3]".
    EXPECT_NE(std::find(names.begin(), names.end(), "Camera.Param.[3]"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Camera.Param.[1]"), names.end());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(last, "id")->valueint, 1020);
    EXPECT_EQ(cJSON_GetObjectItem(last, "channel")->valueint, 7) << "header byte 12";
    EXPECT_EQ(cJSON_GetObjectItem(last, "end")->valueint, 1) << "header byte 13";

    // The logout is complete when it returns, so the handle can be checked at once, without
    // Eventually.
    ULVR_DevLogout(device);
    EXPECT_FALSE(XBASIC::IsObjExist(device));
    EXPECT_EQ(results.WithId(ULVR_MSG_DEV_STATE).size(), 1u) << "no state message for a logout";
    // A request to the logged-out handle: the code at once, and its answer through the callback.
    EXPECT_EQ(ULVR_DevGetSysConfig(device, "NetWork.NetCommon", 31, 5000, 1042), ULVR_EE_OBJ_NOT_EXIST);
    // The count runs over the whole case, and the answer with sequence number 21 is already there.
    // So the wait is for two results, and the new one is at index 1.
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_GET_SYS_CONFIG, 2));
    const Result dead = results.WithId(ULVR_MSG_GET_SYS_CONFIG).at(1);
    EXPECT_EQ(dead.object, device);
    EXPECT_EQ(dead.param1, ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(dead.seq, 31);
    EXPECT_EQ(ULVR_DevSendData(device, "SystemInfo", nullptr, 0, 32, 5000, 1020, 12479), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_DevSetChnConfig(device, 0, "Camera.Param", "{}", 3, 33, 5000, 1040), ULVR_EE_OBJ_NOT_EXIST);
    // A second logout of the same handle has no result to check; it just has to return.
    ULVR_DevLogout(device);
}

// Calls with arguments the exports have to turn down before they use them. The library is started,
// so a refusal here is due to the argument or the handle and not to a missing start.
TEST_F(ExportsTest, bad_arguments_are_refused_with_the_codes_and_never_crash)
{
    Start();
    // Blanks and a tab only: nothing is left of this host once it is trimmed, so it counts as an
    // empty one.
    ULVR_LoginParam blank = LoginRecord(" \t ", 34567);
    EXPECT_EQ(ULVR_DevLogin(nullptr, 0, 0), ULVR_EE_BAD_PARAM);
    EXPECT_EQ(ULVR_DevLogin(&blank, 0, 0), ULVR_EE_BAD_PARAM);
    ULVR_LoginParam unterminated{};
    std::memset(unterminated.szHost, 'a', sizeof unterminated.szHost);
    // A handle is given although no connection exists yet; the login attempt behind it is dropped
    // by the logout that follows.
    const int long_host = ULVR_DevLogin(&unterminated, 100, 0);
    EXPECT_GT(long_host, 0) << "a host text without NUL is cut, not read past";
    ULVR_DevLogout(long_host);

    // A positive number that names no object in this case. Rows that use it and still expect
    // ULVR_EE_BAD_PARAM show that arguments are checked before the handle; rows with sound
    // arguments get as far as ULVR_EE_OBJ_NOT_EXIST.
    const int dead = 0x7FFFFFF0;
    const char body[] = "{}";
    const ULVR_CloudUpgradeParam cloud{};
    const ULVR_DevNetCommonParam settings{};
    // Each row holds its call as a function, so nothing runs while the table is built and a
    // failure is printed with the row's name. For raw requests the rows mark the range of answer
    // ids: 12400 is taken, 12099 and 12500 are refused.
    const struct {
        const char* name;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"get without name", [&] { return ULVR_DevGetSysConfig(dead, nullptr, 0, 0, 1042); }, ULVR_EE_BAD_PARAM},
        {"channel get without name", [&] { return ULVR_DevGetChnConfig(dead, 0, nullptr, 0, 0, 1042); },
         ULVR_EE_BAD_PARAM},
        {"negative channel", [&] { return ULVR_DevGetChnConfig(dead, -1, "Camera", 0, 0, 1042); }, ULVR_EE_BAD_PARAM},
        {"negative length", [&] { return ULVR_DevSetSysConfig(dead, "A", body, -1, 0, 0, 1040); }, ULVR_EE_BAD_PARAM},
        {"length without data", [&] { return ULVR_DevSetSysConfig(dead, "A", nullptr, 5, 0, 0, 1040); },
         ULVR_EE_BAD_PARAM},
        {"channel set, negative channel", [&] { return ULVR_DevSetChnConfig(dead, -2, "A", body, 3, 0, 0, 1040); },
         ULVR_EE_BAD_PARAM},
        {"raw, negative length", [&] { return ULVR_DevSendData(dead, "A", body, -3, 0, 0, 1020, 12400); },
         ULVR_EE_BAD_PARAM},
        {"raw to a dead handle", [&] { return ULVR_DevSendData(dead, nullptr, nullptr, 0, 0, 0, 1020, 12400); },
         ULVR_EE_OBJ_NOT_EXIST},
        {"raw answer id the session never answers",
         [&] { return ULVR_DevSendData(dead, nullptr, nullptr, 0, 0, 0, 1020, 12099); }, ULVR_EE_BAD_PARAM},
        {"raw answer id above the range",
         [&] { return ULVR_DevSendDataEx(dead, nullptr, nullptr, 0, 0, 0, 1020, 12500, 0, 0, 0, 0); },
         ULVR_EE_BAD_PARAM},
        {"upgrade without path", [&] { return ULVR_DevUpgrade(dead, nullptr, 0, 0); }, ULVR_EE_BAD_PARAM},
        {"upgrade with empty path", [&] { return ULVR_DevUpgrade(dead, "", 0, 0); }, ULVR_EE_BAD_PARAM},
        {"cloud upgrade without record", [&] { return ULVR_Upgrade_Cloud(dead, nullptr); }, ULVR_EE_BAD_PARAM},
        {"cloud upgrade of a dead device", [&] { return ULVR_Upgrade_Cloud(dead, &cloud); }, ULVR_EE_OBJ_NOT_EXIST},
        {"attribute set on a dead handle", [&] { return ULVR_SetObjIntAttr(dead, 1, 2); }, ULVR_EE_OBJ_NOT_EXIST},
        {"text attribute set on a dead handle", [&] { return ULVR_SetObjStrAttr(dead, 1, "x"); },
         ULVR_EE_OBJ_NOT_EXIST},
        {"attribute of a dead handle", [&] { return ULVR_GetObjIntAttr(dead, 1, 42); }, 42},
        {"registration id never seen", [&] { return ULVR_GetDASDevHandle("never-registered"); }, 0},
        {"registration id null", [&] { return ULVR_GetDASDevHandle(nullptr); }, 0},
        {"status query without ids", [&] { return ULVR_GetDevServerStatus(nullptr, 0, 10); }, ULVR_EE_BAD_PARAM},
        {"network change of a record one byte short",
         [&] { return ULVR_ModifyDevIP(&settings, static_cast<int>(sizeof settings) - 1, 1000); }, 0},
        {"network change without a record",
         [&] { return ULVR_ModifyDevIP(nullptr, static_cast<int>(sizeof settings), 1000); }, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), c.code) << c.name;
    // It returns nothing, so coming back from a null list is the whole check.
    ULVR_CancelDevServerStatusListen(nullptr);
    // Filled beforehand to tell "not written" from "written empty". Sizes of 0 and below have to
    // leave "keep" in place, while the full size stores an empty text for the dead handle. That
    // call overwrites the buffer, so it comes last.
    char buffer[8] = "keep";
    EXPECT_EQ(ULVR_GetObjStrAttr(dead, 1, nullptr, 8), nullptr);
    EXPECT_EQ(ULVR_GetObjStrAttr(dead, 1, buffer, 0), buffer);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(ULVR_GetObjStrAttr(dead, 1, buffer, -5), buffer);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(ULVR_GetObjStrAttr(dead, 1, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "");
}

// No Start here, on purpose. Calls that make or change something answer with a code, getters
// answer with the default passed in, and the calls without a result just have to return.
TEST_F(ExportsTest, exports_of_a_library_that_is_not_started_refuse_or_answer_the_default)
{
    ULVR_LoginParam login = LoginRecord("127.0.0.1", 34567);
    EXPECT_EQ(ULVR_DevLogin(&login, 0, 0), ULVR_EE_OBJ_NOT_EXIST);
    // The file does not exist, yet the answer is the one for a library that is not started: that
    // is decided before the file matters.
    EXPECT_EQ(ULVR_DevUpgrade(1, "/nonexistent", 0, 0), ULVR_EE_OBJ_NOT_EXIST);
    const ULVR_CloudUpgradeParam cloud{};
    EXPECT_EQ(ULVR_Upgrade_Cloud(1, &cloud), ULVR_EE_OBJ_NOT_EXIST);
    ULVR_Stop_Upgrade_Cloud(1);
    EXPECT_EQ(ULVR_SearchDevices(1000), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_SetSDKIntAttr(5000, 1), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_SetSDKStrAttr(5000, "x"), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_GetSDKIntAttr(5000, -7), -7);
    // Starts as "abc", so the empty text checked afterwards must have been written by the getter
    // and is not just the buffer's first content.
    char text[4] = "abc";
    EXPECT_EQ(ULVR_GetSDKStrAttr(5000, text, sizeof text), text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(ULVR_DevGetSysConfig(1, "General.Location", 0, 0, 1042), ULVR_EE_OBJ_NOT_EXIST);
    ULVR_DevLogout(1);
    // The status query has a code of its own for this state, ULVR_EE_NO_CHECKER, where the other
    // calls here answer ULVR_EE_OBJ_NOT_EXIST.
    EXPECT_EQ(ULVR_GetDevServerStatus("127.0.0.1:1", 1, 1), ULVR_EE_NO_CHECKER);
    ULVR_CancelDevServerStatusListen("127.0.0.1:1");
}

TEST_F(ExportsTest, library_and_object_attributes_are_stored_and_read_back)
{
    Start();
    EXPECT_GE(ULVR_SetSDKIntAttr(5001, 77), 0);
    EXPECT_EQ(ULVR_GetSDKIntAttr(5001, 0), 77);
    // Key 5002 was not set, so the default comes back. It is negative to show that it is passed
    // through unchanged.
    EXPECT_EQ(ULVR_GetSDKIntAttr(5002, -3), -3);
    // The encrypted-login switch the protocol reads is the same attribute.
    EXPECT_GE(ULVR_SetSDKIntAttr(1024, 0), 0);
    // Read with the opposite of the stored value as default: 1 while 0 is stored, then 0 while 1
    // is stored. A value that did not arrive would show as the default.
    EXPECT_EQ(ULVR_LIB::GetSDKIntAttr(1024, 1), 0);
    EXPECT_GE(ULVR_SetSDKIntAttr(1024, 1), 0);
    EXPECT_EQ(ULVR_LIB::GetSDKIntAttr(1024, 0), 1);

    char text[16];
    EXPECT_GE(ULVR_SetSDKStrAttr(5003, "value"), 0);
    EXPECT_STREQ(ULVR_GetSDKStrAttr(5003, text, sizeof text), "value");
    // A size of 3 leaves room for two characters and the NUL, so "value" is cut to "va". With a
    // size of 1 only the NUL fits.
    EXPECT_STREQ(ULVR_GetSDKStrAttr(5003, text, 3), "va");
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(ULVR_GetSDKStrAttr(5003, text, 1), text);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'x') << "nothing past the buffer size";
    EXPECT_GE(ULVR_SetSDKStrAttr(5003, nullptr), 0);
    EXPECT_STREQ(ULVR_GetSDKStrAttr(5003, text, sizeof text), "") << "a null text removes the key";

    // No device is needed: attributes belong to the object the login makes, and that exists
    // whether or not a connection to port 1 comes about.
    ULVR_LoginParam login = LoginRecord("127.0.0.1", 1);
    const int device = ULVR_DevLogin(&login, 100, 0);
    EXPECT_GE(ULVR_SetObjIntAttr(device, 6001, 9), 0);
    EXPECT_EQ(ULVR_GetObjIntAttr(device, 6001, 0), 9);
    EXPECT_GE(ULVR_SetObjStrAttr(device, 6002, "named"), 0);
    EXPECT_STREQ(ULVR_GetObjStrAttr(device, 6002, text, sizeof text), "named");
    ULVR_DevLogout(device);
    // The logout takes the attributes away with the object: setting answers the code for a missing
    // object, and reading gives the default 5 instead of the stored 9.
    EXPECT_EQ(ULVR_SetObjIntAttr(device, 6001, 1), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_GetObjIntAttr(device, 6001, 5), 5);
}

// Runs without a start. The arguments mix null and valid pointers on purpose, since the answer
// must not depend on them.
TEST_F(ExportsTest, stubs_and_exports_without_their_objects_answer_not_supported)
{
    int value = 0;
    // The calls run while this list is built; the loop below only compares what they returned.
    const std::vector<std::pair<const char*, int>> answers = {
        {"User_Init", User_Init(3)},
        {"User_GetDeviceList", User_GetDeviceList(&value, nullptr, &value, -1)},
        {"User_AddDevice", User_AddDevice(nullptr, nullptr)},
        {"User_DeleteDevice", User_DeleteDevice(&value, &value, &value)},
        {"User_ChangeDeviceInfo", User_ChangeDeviceInfo(nullptr, nullptr, nullptr)},
        {"User_AlarmSubscribe_Init", User_AlarmSubscribe_Init(nullptr)},
        {"User_SetServerIPPort", User_SetServerIPPort(nullptr, nullptr, 0)},
        {"User_StartAlarmSubscribe", User_StartAlarmSubscribe(nullptr, nullptr, nullptr, nullptr)},
        {"User_CancelAlarmSubscribe", User_CancelAlarmSubscribe(nullptr, nullptr)},
    };
    for (const auto& answer : answers)
        EXPECT_EQ(answer.second, ULVR_EE_NOT_SUPPORTED) << answer.first;
    User_UnInit();
}

// The transfers and the registration server check their arguments before they make anything, and
// a stop takes only a server that one of their starts made.
TEST_F(ExportsTest, transfers_and_registration_server_refuse_bad_arguments_and_foreign_handles)
{
    // These calls run before Start, as the list is built. Getting ULVR_EE_BAD_PARAM from a library
    // that is not running shows that the arguments are checked first. Port 65536 is one above the
    // largest a port number can hold.
    const std::vector<std::pair<const char*, int>> refused = {
        {"send without a path", ULVR_SendFileToDev(1, nullptr, 0, 0)},
        {"send with an empty path", ULVR_SendFileToDev(1, "", 0, 0)},
        {"export without a path", ULVR_ExportFileFromDev(1, nullptr, 0, 0, 0)},
        {"server on port 0", ULVR_StartDASServer("127.0.0.1", 0)},
        {"server on port 65536", ULVR_StartDASServer("127.0.0.1", 65536)},
    };
    for (const auto& answer : refused)
        EXPECT_EQ(answer.second, ULVR_EE_BAD_PARAM) << answer.first;
    // Sound arguments this time, so the call gets past the argument check and meets the missing
    // start.
    EXPECT_EQ(ULVR_SendFileToDev(1, "/tmp/x", 0, 0), ULVR_EE_OBJ_NOT_EXIST) << "the library is not started";
    EXPECT_EQ(ULVR_StartDASServer("127.0.0.1", 34999), ULVR_EE_OBJ_NOT_EXIST) << "the library is not started";
    Start();
    const std::uint16_t port = port_outside_ephemeral_range();
    // A port of 0 means that no port could be had. It must not reach the server start, which would
    // refuse it as a bad argument and hide the real cause.
    ASSERT_NE(port, 0);
    const int server = ULVR_StartDASServer("127.0.0.1", port);
    ASSERT_GT(server, 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_DAS_LISTEN));
    EXPECT_EQ(results.WithId(ULVR_MSG_DAS_LISTEN)[0].param1, 0);
    EXPECT_EQ(results.WithId(ULVR_MSG_DAS_LISTEN)[0].object, server);
    // A number that no start has returned is refused like a handle already stopped.
    EXPECT_EQ(ULVR_StopDASServer(12345), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_StopDASServer(server), 0);
    EXPECT_EQ(ULVR_StopDASServer(server), ULVR_EE_OBJ_NOT_EXIST) << "a second stop finds nothing";
}

// Before, the stops destroyed whatever the handle named: the registration server stopped
// listening, a logged-in device was gone.
TEST_F(ExportsTest, media_stops_end_media_sessions_only)
{
    // Takes two live objects that are not media sessions, a logged-in device and a registration
    // server, through the three media stops, then shows that both still work.
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start("")) << devsim.Error();
    Start();
    const int device = LoggedIn(devsim);
    const std::uint16_t port = port_outside_ephemeral_range();
    ASSERT_NE(port, 0);
    const int server = ULVR_StartDASServer("127.0.0.1", port);
    ASSERT_GT(server, 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_DAS_LISTEN));
    for (const int handle : {device, server}) {
        SCOPED_TRACE(handle == device ? "device" : "registration server");
        EXPECT_EQ(ULVR_MediaStop(handle), ULVR_EE_OBJ_NOT_EXIST);
        EXPECT_EQ(ULVR_MediaStopAsyn(handle), ULVR_EE_OBJ_NOT_EXIST);
        ULVR_CloseTransCom(handle);
        // Checked after each handle's three calls, as ULVR_CloseTransCom returns nothing and its
        // effect can only be seen on the object.
        EXPECT_TRUE(XBASIC::IsObjExist(XHandle(handle)));
    }
    char config[4096];
    int32_t length = sizeof config;
    // A round trip to the device says more than the existing handle: the session behind it still
    // sends and receives.
    EXPECT_EQ(ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", config, &length, kAnswerMs, 1042), 0)
        << "the device is still logged in";
    EXPECT_EQ(ULVR_StopDASServer(server), 0) << "the server is still there to stop";
    // The two refusals differ: a live object of another kind gives ULVR_EE_OBJ_NOT_EXIST, while a
    // handle that names nothing any more counts as already stopped and gives 0. So this check has
    // to follow the server's own stop.
    EXPECT_EQ(ULVR_MediaStop(server), 0) << "a handle already gone is still no error";
    ULVR_DevLogout(device);
}

// Before, a blocking call of another thread slept through the stop until its own time-out, and
// the stop's end took the runtime away beneath it.
TEST_F(ExportsTest, a_stop_ends_the_blocking_calls_of_other_threads_with_its_code)
{
    DevsimPeer devsim;
    // The device takes the 1042 request and does not answer it, which keeps the blocking call
    // waiting for as long as the case needs.
    ASSERT_TRUE(devsim.Start(R"("faults": {"silence": [1042]})")) << devsim.Error();
    Start();
    const int device = LoggedIn(devsim);
    // Shared with the thread, because the thread may be detached below and then outlive this
    // function. For the same reason its buffer and length are locals of the thread.
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> answered = result->get_future();
    std::thread caller([result, device] {
        char config[256];
        int32_t length = sizeof config;
        // The call's own time-out is ten minutes, far beyond the one minute the case waits. A
        // return within that minute therefore comes from the stop.
        result->set_value(ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", config, &length, 600000, 1042));
    });
    // The stop may only come once the device has the request. Before that, the thread might not
    // have entered the call yet and would get the answer of a library that is not started.
    ASSERT_TRUE(Eventually([&] { return sdktest::DevsimRecord(devsim.Record()).Messages(1042) == 1; }));
    RunOnTestClock(ULVR_UnInit);
    const bool returned = answered.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    // A call still waiting holds nothing of this case's.
    if (returned)
        caller.join();
    else
        caller.detach();
    // Only after the join or detach above: a fatal assertion returns from the case, and destroying
    // a std::thread that is still joinable ends the whole program.
    ASSERT_TRUE(returned);
    EXPECT_EQ(answered.get(), ULVR_EE_CANCELLED);
    char config[256];
    int32_t length = sizeof config;
    EXPECT_EQ(ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", config, &length, 1000, 1042), ULVR_EE_OBJ_NOT_EXIST)
        << "after the stop a blocking call is answered at once";
}

// Known answers of the device password hash; the result is never written past nLen, and a buffer
// too small for it is refused untouched.
TEST_F(ExportsTest, password_hash_known_answers_and_buffer_limits)
{
    // A row without a known hash, "secret", is checked only for its length and for staying within
    // its nine bytes.
    const struct {
        const char* password;
        const char* hash;
    } known[] = {
        {"", "tlJwpbo6"},
        {"admin", "6QNMIQGe"},
        {"secret", nullptr},
    };
    for (const auto& k : known) {
        char out[16];
        std::memset(out, '#', sizeof out);
        ASSERT_EQ(ULVR_EncryptPassword(k.password, out, sizeof out), 1);
        EXPECT_EQ(std::strlen(out), 8u);
        if (k.hash != nullptr) {
            EXPECT_STREQ(out, k.hash) << k.password;
        }
        // The hash takes out[0] to out[7] and its NUL out[8], so out[9] is the first byte that
        // must still hold the filler.
        EXPECT_EQ(out[9], '#');
    }
    // The accepted lengths run from 9, the hash and its NUL, to 512; 8 and 513 are the first
    // values outside. The row with 512 claims more than the 16 bytes there are, which works
    // because only nine are written.
    const struct {
        const char* password;
        bool out;
        int length;
        int result;
    } limits[] = {
        {"admin", true, 9, 1},  {"admin", true, 512, 1}, {"admin", true, 8, 0},  {"admin", true, 0, 0},
        {"admin", true, -1, 0}, {"admin", true, 513, 0}, {nullptr, true, 16, 0}, {"admin", false, 16, 0},
    };
    for (const auto& l : limits) {
        char out[16];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(ULVR_EncryptPassword(l.password, l.out ? out : nullptr, l.length), l.result) << l.length;
        // The number of bytes that may have changed: nine after a success, none after a refusal.
        // The loop checks the rest for the filler.
        const int written = l.result == 1 ? 9 : 0;
        for (int i = written; i < static_cast<int>(sizeof out); ++i)
            EXPECT_EQ(out[i], '#') << "byte " << i << " of a buffer of " << l.length;
    }
}

TEST_F(ExportsTest, the_password_prefix_reaches_the_login)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(R"("encryption": {"answer": "clear", "rsa": true, "aes": true})")) << devsim.Error();
    Start();
    // Has to be set before the login, which takes it up. Unlike the exports that answer 0 for
    // success, this one answers 1.
    EXPECT_EQ(ULVR_SetDevPwdEx(0, "PFX"), 1);
    const int device = LoggedIn(devsim);
    // Cleared straight after the login and before the fatal checks below, because it belongs to
    // the library and not to the device: left in place, it could reach the logins of later cases.
    EXPECT_EQ(ULVR_SetDevPwdEx(0, nullptr), 1);
    OS::SZString prefix;
    ULVR_LIB::GetLoginPwdPrefix(prefix);
    EXPECT_STREQ(prefix.c_str(), "");
    DevsimRecord record(devsim.Record());
    // The device's view of the login: the prefix it saw, noted in its own record, so the check
    // does not rest on what the library says it sent.
    cJSON* login = record.Item("record/logins", 0);
    ASSERT_NE(login, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(login, "prefix")->valuestring, "PFX");
    EXPECT_EQ(results.WithId(ULVR_MSG_DEV_STATE).at(0).param1, 6);
    ULVR_DevLogout(device);
}

TEST_F(ExportsTest, an_upgrade_reports_its_stages_through_the_device_s_restart)
{
    DevsimPeer devsim;
    // A restart of one second and progress every 5 ms keep the run short while the upgrade still
    // passes through its stages.
    ASSERT_TRUE(devsim.Start(R"("faults": {"reboot_silence_s": 1, "progress_interval_ms": 5})")) << devsim.Error();
    Start();
    const int device = LoggedIn(devsim);
    const int upgrade = ULVR_DevUpgrade(device, File(49152).c_str(), 0, 15000);
    ASSERT_GT(upgrade, 0);
    // {6, 50} is the last report before the device goes down; what follows depends on the session
    // coming back.
    ASSERT_TRUE(Eventually([&] { return Saw(ULVR_UPGRADE_END, 50); }));
    // The device stays down a second; the session's next attempt comes once the clock moves, which
    // it does once the device is back.
    ASSERT_TRUE(Eventually(
        [&] {
            // Both conditions are needed: "down" is also false before the restart has begun, so
            // the count of restarts has to show that it has happened.
            DevsimRecord state(devsim.Command(R"({"cmd": "get_state", "device": "dev"})"));
            return DevsimRecord(devsim.Record()).Int("record/reboots", 0) >= 1 &&
                cJSON_IsFalse(state.Value("state/down"));
        },
        60000));
    sys::advance_tick_for_test(91000);
    ASSERT_TRUE(WaitForUpgradeEnd());
    // Stage 2 counts the bytes sent so far, here two steps of 24576 that add up to the file's
    // 49152. Stage 4 carries the device's own progress up to 100, and stage 6 the halfway mark and
    // the end. The whole list is compared, so a repeated or missing report fails too.
    const std::vector<std::pair<int, int>> expected{{2, 24576}, {2, 49152}, {4, 20},  {4, 40}, {4, 60},
                                                    {4, 80},    {4, 100},   {4, 515}, {6, 50}, {6, 100}};
    EXPECT_EQ(Stages(), expected);
    for (const Result& r : results.WithId(ULVR_MSG_UPGRADE)) {
        EXPECT_EQ(r.object, upgrade);
        // Each report repeats the file's size in param3, also those whose param2 is a percentage.
        EXPECT_EQ(r.param3, 49152);
        EXPECT_EQ(r.text, "");
        EXPECT_EQ(r.seq, 0);
    }
    // The upgrade object goes away by itself after its last report, at a moment of its own, hence
    // the wait.
    EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(upgrade); }));
    ULVR_DevLogout(device);
}

TEST_F(ExportsTest, an_upgrade_of_a_gone_device_or_one_that_never_comes_back_ends_with_the_code)
{
    DevsimPeer devsim;
    // The device stays away for an hour, far longer than the 301 s the clock is moved below, so it
    // cannot come back in time.
    ASSERT_TRUE(devsim.Start(R"("faults": {"reboot_silence_s": 3600, "progress_interval_ms": 5})")) << devsim.Error();
    Start();
    const int device = LoggedIn(devsim);
    ULVR_LoginParam other = LoginRecord("127.0.0.1", 1);
    // Logged in and out again to get a handle that was real once and is dead now.
    const int gone = ULVR_DevLogin(&other, 100, 0);
    ULVR_DevLogout(gone);
    const std::string firmware = File(100000);
    // Unlike the cloud upgrade, which refuses a dead device at once, this call still returns a
    // handle of its own, and the failure follows as that upgrade's end report.
    const int orphan = ULVR_DevUpgrade(gone, firmware.c_str(), 0, 0);
    ASSERT_GT(orphan, 0);
    ASSERT_TRUE(WaitForUpgradeEnd());
    // Compared before the second upgrade starts, since Stages would mix the reports of both.
    EXPECT_EQ(Stages(), (std::vector<std::pair<int, int>>{{6, ULVR_EE_OBJ_NOT_EXIST}}));
    EXPECT_EQ(results.WithId(ULVR_MSG_UPGRADE).at(0).object, orphan);

    // The device restarts and stays away: 300 s without activity end the upgrade.
    const int silent = ULVR_DevUpgrade(device, firmware.c_str(), 0, 0);
    ASSERT_TRUE(Eventually([&] { return Saw(ULVR_UPGRADE_END, 50); }));
    // One second past the 300 s limit, and only after the halfway report, so that the time without
    // activity is counted while the upgrade waits for the device.
    sys::advance_tick_for_test(301000);
    // WaitForUpgradeEnd would be met at once by the first upgrade's end, which is still in the
    // record. So this looks at the newest result and asks for this handle.
    ASSERT_TRUE(results.WaitUntil([&](const std::vector<Result>& all) {
        return all.back().id == ULVR_MSG_UPGRADE && all.back().object == silent && all.back().param1 == 6 &&
            all.back().param2 < 0;
    }));
    EXPECT_EQ(results.WithId(ULVR_MSG_UPGRADE).back().param2, ULVR_EE_TIMEOUT);
    ULVR_DevLogout(device);
}

TEST_F(ExportsTest, a_cloud_upgrade_asks_for_the_version_and_reports_the_device_s_progress_in_order)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(R"("faults": {"cloud_progress": [10, 50, 100], "progress_interval_ms": 5})"))
        << devsim.Error();
    Start();
    const int device = LoggedIn(devsim);
    ULVR_CloudUpgradeParam cloud = CloudRecord();
    // Checks both sides of a cloud upgrade: the reports that reach the callback, and the start and
    // stop requests the device recorded.
    const int upgrade = ULVR_Upgrade_Cloud(device, &cloud);
    ASSERT_GT(upgrade, 0);
    std::memset(&cloud, 'x', sizeof cloud);  // the record was copied
    ASSERT_TRUE(results.WaitFor(13011, 3));
    EXPECT_EQ(CloudStages(upgrade), (std::vector<std::pair<int, int>>{{4, 10}, {4, 50}, {4, 100}}));
    for (const Result& r : results.WithId(13011)) {
        EXPECT_EQ(r.object, upgrade);
        EXPECT_EQ(r.param3, 0);
    }
    // Message 2002 is the start request and 2004 the stop; Bodies gives their JSON as the device
    // received it.
    const std::vector<std::string> starts = Bodies(devsim, 2002);
    ASSERT_EQ(starts.size(), 1u);
    XBASIC::CUlvJson start(starts[0].c_str());
    EXPECT_EQ(start.GetStrOfObjs("Name", ""), "OPReqVersion");
    EXPECT_EQ(start.GetStrOfObjs("OPReqVersion/VersionName", ""), "V5.0.1.R");
    EXPECT_EQ(start.GetStrOfObjs("OPReqVersion/VersionDate", ""), "2026-11-30");
    EXPECT_EQ(start.GetIntOfObjs("OPReqVersion/Length", 0), 7340032);

    ULVR_Stop_Upgrade_Cloud(upgrade);
    EXPECT_FALSE(XBASIC::IsObjExist(upgrade));
    ASSERT_TRUE(Eventually([&] { return Bodies(devsim, 2004).size() == 1; }));
    EXPECT_EQ(Bodies(devsim, 2004)[0], starts[0]) << "the stop names the same version";
    // Two stops that must do nothing: one for an upgrade already stopped, one for a handle of
    // another kind, which is then shown to be still there.
    ULVR_Stop_Upgrade_Cloud(upgrade);
    ULVR_Stop_Upgrade_Cloud(device);
    EXPECT_TRUE(XBASIC::IsObjExist(device)) << "a device handle given to the stop is left alone";
    ULVR_DevLogout(device);
}

TEST_F(ExportsTest, a_refused_failing_or_silent_cloud_upgrade_ends_with_stage_6_and_the_code)
{
    // Each row gives the device a different way to fail and the reports it must lead to. The
    // refusal code 512 becomes -70512. A negative progress ends the upgrade with that value, so
    // the 60 after the -3 is not reported. An empty list stands for one end report with either of
    // two codes.
    const struct {
        const char* name;
        const char* faults;
        std::uint64_t advanceMs;  // the test clock moves this far once the request has left
        std::vector<std::pair<int, int>> stages;
    } cases[] = {
        {"start refused", R"({"ret": {"2002": 512}})", 0, {{6, -70512}}},
        {"negative progress", R"({"cloud_progress": [10, -3, 60]})", 0, {{4, 10}, {6, -3}}},
        // The silent session is closed or the request times out, whichever check the clock meets first.
        {"start unanswered", R"({"silence": [2002]})", 61000, {}},
        {"no progress for 300 s", R"({"cloud_progress": []})", 301000, {{6, ULVR_EE_TIMEOUT}}},
    };
    // Each row has its own device and its own library start, but all share one record of results.
    // The waits below therefore match on the row's handle and not on the id alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimPeer devsim;
        ASSERT_TRUE(devsim.Start(std::string(R"("faults": )") + c.faults)) << devsim.Error();
        Start();
        ULVR_LoginParam login = LoginRecord(devsim.Address(), devsim.Port());
        const int device = ULVR_DevLogin(&login, kAnswerMs, 5);
        ASSERT_GT(device, 0);
        ASSERT_TRUE(results.WaitUntil([device](const std::vector<Result>& all) {
            return std::any_of(all.begin(), all.end(),
                               [device](const Result& r) { return r.id == ULVR_MSG_DEV_STATE && r.object == device; });
        }));
        const ULVR_CloudUpgradeParam cloud = CloudRecord();
        const int upgrade = ULVR_Upgrade_Cloud(device, &cloud);
        ASSERT_GT(upgrade, 0);
        // The clock may move only once the request has reached the device; before that, the jump
        // would not fall into the wait this row is about.
        if (c.advanceMs > 0) {
            ASSERT_TRUE(Eventually([&] { return Bodies(devsim, 2002).size() == 1; }));
            // The device answers in order on the one link: once this answer is in, the session has
            // read the start's answer too, if there was one. Before, the jump could find it unread,
            // and the silent session's close then ended the start with -100000.
            char config[4096];
            int32_t length = sizeof config;
            ASSERT_EQ(ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", config, &length, kAnswerMs, 1042), 0);
            sys::advance_tick_for_test(c.advanceMs);
        }
        ASSERT_TRUE(WaitForCloudEnd(upgrade));
        if (c.stages.empty()) {
            const auto stages = CloudStages(upgrade);
            ASSERT_EQ(stages.size(), 1u);
            // -100000 is the end by the closed session, ULVR_EE_TIMEOUT the end by the request's
            // own limit. Which of the two comes first is not fixed.
            EXPECT_TRUE(stages[0] == std::make_pair(6, static_cast<int>(ULVR_EE_TIMEOUT)) ||
                        stages[0] == std::make_pair(6, -100000))
                << stages[0].second;
        } else {
            EXPECT_EQ(CloudStages(upgrade), c.stages);
        }
        EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(upgrade); })) << "the upgrade ends itself";
        // The upgrade has ended itself by now; stopping it again must be harmless.
        ULVR_Stop_Upgrade_Cloud(upgrade);
        ULVR_DevLogout(device);
        // Stopped within the loop so that the next row can start the library anew; TearDown's stop
        // after the last row is then a repeated one.
        RunOnTestClock(ULVR_UnInit);
    }
}

TEST_F(ExportsTest, no_cloud_progress_is_reported_once_the_stop_returned)
{
    // Builds the list "[1, 2, ..., 400]". Each value equals its position, so the order and
    // completeness of the reports can be read from the values themselves.
    std::string progress = "[1";
    for (int i = 2; i <= 400; ++i)
        progress += ", " + std::to_string(i);
    progress += "]";
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(R"("faults": {"progress_interval_ms": 10, "cloud_progress": )" + progress + "}"))
        << devsim.Error();
    Start();
    const int device = LoggedIn(devsim);
    const int upgrade = CloudUpgradeWithProgress(device);
    ASSERT_GT(upgrade, 0);
    ULVR_Stop_Upgrade_Cloud(upgrade);
    EXPECT_FALSE(XBASIC::IsObjExist(upgrade));
    // An answer asked for after the stop returned reaches the callback after every report the
    // upgrade made. The device answers it only once all its 400 reports are out (2006 passes to the
    // caller as the device's own message too): those after the stop never become a 13011.
    EXPECT_GE(ULVR_DevGetSysConfig(device, "NetWork.NetCommon", 21, kAnswerMs, 1042), 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_GET_SYS_CONFIG));
    ASSERT_TRUE(Eventually([&] { return Bodies(devsim, 2004).size() == 1; }));
    ASSERT_TRUE(results.WaitFor(2006, 400));
    // Fewer than 400 shows that the stop really came in the middle; with the full number the check
    // after the marker would prove nothing.
    EXPECT_LT(results.WithId(13011).size(), 400u);
    const std::vector<Result> all = results.All();
    const auto marker =
        std::find_if(all.begin(), all.end(), [](const Result& r) { return r.id == ULVR_MSG_GET_SYS_CONFIG; });
    // The marker was waited for above, so the search has found it and the range starts at that
    // answer, not at the end of the list.
    EXPECT_TRUE(std::none_of(marker, all.end(), [](const Result& r) { return r.id == 13011; }));
    // The reports before the stop must count up from 1 without a gap: the first is {4, 1}, the
    // second {4, 2}.
    int expected = 1;
    for (const Result& r : results.WithId(13011))
        EXPECT_EQ(std::make_pair(r.param1, r.param2), std::make_pair(4, expected++));
    ULVR_DevLogout(device);
}

TEST_F(ExportsTest, a_stop_of_the_library_ends_a_cloud_upgrade_the_caller_left)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(R"("faults": {"cloud_progress": [10]})")) << devsim.Error();
    Start();
    const int device = LoggedIn(devsim);
    const int upgrade = CloudUpgradeWithProgress(device);
    ASSERT_GT(upgrade, 0);
    // The upgrade is left running on purpose, so that its end falls to the library's stop.
    RunOnTestClock(ULVR_UnInit);
    EXPECT_FALSE(XBASIC::IsObjExist(upgrade));
    // The upgrade's own stop, called too late: both the upgrade and the library are gone, and the
    // call must still return quietly.
    ULVR_Stop_Upgrade_Cloud(upgrade);
}

TEST_F(ExportsTest, the_reset_password_exchange_answers_1651_once_without_login)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start("")) << devsim.Error();
    Start();
    // The exchange makes a connection of its own, without a device handle. The returned handle
    // stands for the exchange, and its result carries it as the object.
    const int asked = ULVR_GetResetPswInfo(devsim.Port(), devsim.Address().c_str(), "GetResetInfo", 41, 60000);
    ASSERT_GT(asked, 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_RESET_INFO));
    const Result got = results.WithId(ULVR_MSG_RESET_INFO).at(0);
    EXPECT_EQ(got.object, asked);
    EXPECT_EQ(got.param2, 0);
    // For this answer the two values trade places: param1 is the data's length with its NUL and
    // param2 the result code. OnResult picks the length accordingly.
    EXPECT_EQ(got.param1, static_cast<int>(got.data.size()) + 1);
    EXPECT_EQ(got.text, "GetResetInfo");
    EXPECT_NE(got.data.find("SerialNo"), std::string::npos) << got.data;
    EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(asked); })) << "the connection ends itself";

    // The "SessionID" given here is not what goes out: the loop below finds "0x0000000001" at the
    // device, so the library replaces the caller's value and leaves the rest of the body alone.
    const std::string body = R"({"Name": "SetResetInfo", "SessionID": "0x0", "SetResetInfo": {"Answer": "x"}})";
    const int set = ULVR_SetResetPswInfo(devsim.Port(), devsim.Address().c_str(), "SetResetInfo", body.c_str(),
                                         static_cast<int>(body.size()) + 1, 42, 60000);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_RESET_INFO, 2));
    EXPECT_EQ(results.WithId(ULVR_MSG_RESET_INFO).at(1).object, set);
    EXPECT_EQ(results.WithId(ULVR_MSG_RESET_INFO).at(1).param2, 0);
    DevsimRecord record(devsim.Record());
    EXPECT_EQ(record.Messages(1650), 2);
    // Both requests go out under session 1, in the header and as the body's "SessionID".
    for (int i = 0; i < record.Count("record/messages"); ++i) {
        cJSON* message = record.Item("record/messages", i);
        if (cJSON_GetObjectItem(message, "id")->valueint != 1650)
            continue;
        EXPECT_EQ(cJSON_GetObjectItem(message, "session")->valueint, 1);
        cJSON* session = cJSON_GetObjectItem(cJSON_GetObjectItem(message, "body"), "SessionID");
        ASSERT_TRUE(cJSON_IsString(session));
        EXPECT_STREQ(session->valuestring, "0x0000000001");
    }
    // The set request was the last one sent, so it is the last message in the record.
    cJSON* last = record.Item("record/messages", record.Count("record/messages") - 1);
    cJSON* sent = cJSON_GetObjectItem(cJSON_GetObjectItem(last, "body"), "SetResetInfo");
    ASSERT_NE(sent, nullptr) << "the caller's body went out";
    ASSERT_NE(cJSON_GetObjectItem(sent, "Answer"), nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(sent, "Answer")->valuestring, "x");
}

TEST_F(ExportsTest, the_reset_password_exchange_reports_a_failure_once_and_ends)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(R"("faults": {"silence": [1650]})")) << devsim.Error();
    // Gives the other kind of failure: nobody accepts the connection, so this exchange fails
    // without the clock being moved.
    sdktest::RefusingPort closed;
    Start();
    const int refused = ULVR_GetResetPswInfo(closed.Port(), "127.0.0.1", "GetResetInfo", 51, 60000);
    // The silent device's time-out passes on the test clock once the device has the request.
    const int silent = ULVR_GetResetPswInfo(devsim.Port(), devsim.Address().c_str(), "GetResetInfo", 52, 60000);
    ASSERT_TRUE(Eventually([&] { return DevsimRecord(devsim.Record()).Messages(1650) == 1; }, 60000));
    // One millisecond past the 60000 ms the request was given.
    sys::advance_tick_for_test(60001);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_RESET_INFO, 2));
    // The two failures may arrive in either order, so the expected sequence number is chosen by
    // the handle. Without an answer there is no data, hence the length of 0.
    for (const Result& r : results.WithId(ULVR_MSG_RESET_INFO)) {
        EXPECT_LT(r.param2, 0);
        EXPECT_EQ(r.param1, 0);
        EXPECT_EQ(r.seq, r.object == refused ? 51 : 52);
        if (r.object == silent) {
            EXPECT_EQ(r.param2, ULVR_EE_TIMEOUT);
        }
    }
    EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(refused) && !XBASIC::IsObjExist(silent); }));
    // Time for a second report or a new attempt to show itself, which a check straight after the
    // first reports could miss.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(results.WithId(ULVR_MSG_RESET_INFO).size(), 2u) << "one report each, no second attempt";
    EXPECT_EQ(DevsimRecord(devsim.Record()).Int("record/connections", -1), 1);

    // Each row breaks one rule: port 0, a port above 65535, no address, an empty address, a
    // negative length. The call after the loop adds a length without data.
    const struct {
        int port;
        const char* address;
        int length;
    } bad[] = {{0, "127.0.0.1", 0}, {70000, "127.0.0.1", 0}, {34567, nullptr, 0}, {34567, "", 0}, {34567, "x", -1}};
    for (const auto& b : bad)
        EXPECT_EQ(ULVR_SetResetPswInfo(b.port, b.address, "A", nullptr, b.length, 0, 0), ULVR_EE_BAD_PARAM);
    EXPECT_EQ(ULVR_SetResetPswInfo(34567, "127.0.0.1", "A", nullptr, 4, 0, 0), ULVR_EE_BAD_PARAM);
}

// A callback that sleeps: results from many senders never enter it twice at once, and a stop
// returns only after the call in progress, with none after it.
TEST_F(ExportsTest, the_callback_never_runs_twice_at_once_nor_after_the_stop_returned)
{
    // Static because a lambda without captures is needed for a plain function pointer, and such a
    // lambda can only reach static state. The line after the next one resets them, so a repeated
    // run starts from zero.
    static std::atomic<int> inside{0}, most{0}, calls{0};
    static std::atomic<bool> stopped{false}, after_stop{false};
    inside = 0, most = 0, calls = 0, stopped = false, after_stop = false;
    const ULVR_ResultCallback sleepy = [](int32_t, int32_t, int32_t, int32_t, int32_t, const char*, void*, int32_t,
                                          void*) -> int32_t {
        // The number of threads inside the callback, this one included. The loop raises the
        // highest number seen to it: with now at 2 and most at 1 it stores 2. A failed exchange
        // reloads seen, so the loop ends once another thread has stored as much.
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (stopped.load())
            after_stop = true;
        // The callback stays long enough for a second call to overlap with it, and for the stop to
        // arrive while messages are still waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++calls;
        --inside;
        return 0;
    };
    Start(sleepy);
    const XHandle sdk = ULVR_LIB::GetSDKHandle();
    std::vector<std::thread> senders;
    // Four threads send 25 messages each to the SDK object, 100 in all. At 20 ms each, one after
    // the other, they take about two seconds to deliver.
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                XBASIC::SendMsg(sdk, XMSG::NewMsgFrom(t + 1, 4242, i));
        });
    for (auto& sender : senders)
        sender.join();
    // One callback must have finished before the stop, or the case could pass without the callback
    // having run.
    while (calls.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RunOnTestClock(ULVR_UnInit);
    // Set only after the stop has returned. A callback that begins later finds it set and raises
    // after_stop, which is read once 100 ms have passed.
    stopped = true;
    EXPECT_EQ(inside.load(), 0) << "the stop returned under a running callback";
    EXPECT_EQ(most.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(after_stop.load());
}

// A callback that calls the library: requests, a logout and a second start work from there; a stop
// from there is refused instead of waiting for itself.
TEST_F(ExportsTest, a_callback_that_calls_back_into_the_library)
{
    // The codes the callback got from its calls, kept for the case to check afterwards. init
    // begins at 1, so a callback that did not get there fails the check for 0.
    struct Reentry {
        Results results;
        std::atomic<int> init{1}, uninit{1}, config{1};
    };
    // The callback's user pointer is already taken by the results that OnResult needs, so the
    // codes are reached through this static pointer instead.
    static Reentry* reentry = nullptr;
    Reentry state;
    reentry = &state;
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start("")) << devsim.Error();
    const ULVR_ResultCallback calling = [](int32_t object, int32_t id, int32_t p1, int32_t p2, int32_t p3,
                                           const char* text, void* data, int32_t seq, void* user) -> int32_t {
        if (id == ULVR_MSG_DEV_STATE && p1 == 6) {
            // This second start names no callback. It answers 0 and leaves the first callback in
            // place, as the settings answer asked for two lines on still arrives here.
            const ULVR_InitParam again{0, nullptr, nullptr};
            reentry->init = ULVR_Init(&again);
            reentry->uninit = ULVR_UnInit();
            reentry->config = ULVR_DevGetSysConfig(object, "General.Location", 9, kAnswerMs, 1042);
        }
        // Ends the session from within the delivery of its own answer. The result is recorded only
        // after that, so a logout that did not return would show as a missing result.
        if (id == ULVR_MSG_GET_SYS_CONFIG)
            ULVR_DevLogout(object);
        return OnResult(object, id, p1, p2, p3, text, data, seq, user);
    };
    Start(calling, &state.results);
    ULVR_LoginParam login = LoginRecord(devsim.Address(), devsim.Port());
    const int device = ULVR_DevLogin(&login, kAnswerMs, 0);
    ASSERT_TRUE(state.results.WaitFor(ULVR_MSG_GET_SYS_CONFIG));
    EXPECT_EQ(state.init.load(), 0);
    EXPECT_EQ(state.uninit.load(), ULVR_EE_BAD_PARAM);
    EXPECT_GE(state.config.load(), 0);
    EXPECT_EQ(state.results.WithId(ULVR_MSG_GET_SYS_CONFIG).at(0).param1, 0);
    EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(device); }));
    // The library is still started: neither the second start nor the refused stop has taken the
    // SDK object away.
    EXPECT_NE(ULVR_LIB::GetSDKHandle(), 0);
}

TEST_F(ExportsTest, a_stop_with_sessions_open_ends_them_first_and_a_new_start_works)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start("")) << devsim.Error();
    Start();
    LoggedIn(devsim);
    // Leaves two sessions open and an upgrade with a file of 1 MiB (1048576 bytes) started, so the
    // stop has work in progress to end.
    const int upgrade = ULVR_DevUpgrade(LoggedIn(devsim), File(1 << 20).c_str(), 0, 0);
    ASSERT_GT(upgrade, 0);
    RunOnTestClock(ULVR_UnInit);
    EXPECT_EQ(RegisteredObjects(), 0);
    // The stop has closed its sockets; devsim, another process, sees each close a moment later.
    int open = -1;
    // Asks the device for its open connections every 5 ms, for a minute at most. The -1 stands for
    // an answer without the number, so such an answer does not pass for "none open".
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        XBASIC::CUlvJson state(devsim.Command(R"({"cmd": "get_state", "device": "dev"})").c_str());
        open = state.GetIntOfObjs("state/open_connections", -1);
        if (open == 0)
            break;
    }
    EXPECT_EQ(open, 0) << "the stop closed the sessions";
    // Counted after the stop has returned: results from during the stop are allowed, later ones
    // are not.
    const std::size_t before = results.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(results.Count(), before) << "nothing reaches the callback after the stop";

    Start();
    const int device = LoggedIn(devsim);
    EXPECT_GT(device, 0);
    EXPECT_EQ(results.WithId(ULVR_MSG_DEV_STATE).back().param1, 6);
}

// Without a settings file, the record's level alone decides: 0 starts no logging, a level above 0
// logs to the console only (no log file, no log server at a default address).
TEST_F(ExportsTest, without_a_settings_file_logging_is_off_or_on_the_console_only)
{
    // The working directory belongs to the whole process, so it is kept and set back at the end.
    // In between it is the case's own directory, which has no settings file and where a log file
    // would be found.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (const int level : {0, 3}) {
        const ULVR_InitParam init{level, OnResult, &results};
        ASSERT_EQ(ULVR_Init(&init), 0);
        EXPECT_EQ(XBASIC::GetLogFlags(), level > 0 ? 1 : 0) << level;
        EXPECT_EQ(XBASIC::GetLogClientHandle() != 0, level > 0) << level;
        RunOnTestClock(ULVR_UnInit);
        XB_LogSetLevel(0, 4);
    }
    EXPECT_FALSE(std::ifstream(dir / "SDK_Log.log").good());
    ASSERT_EQ(chdir(previous), 0);
}

// Outside a private network namespace the broadcasts would go out on the machine's real network,
// so these cases are skipped there. GoogleTest still runs the inherited TearDown after a skip, on
// a library that was not started.
class Exports_in_namespace : public ExportsTest {
protected:
    void SetUp() override
    {
        if (!test_support::in_private_namespace())
            GTEST_SKIP() << "broadcasts: run under tools/netns-run";
        sys::advance_tick_for_test(1000);
    }
};

// A login of connection type 100 asks the status checker, whose query starts a LAN search.
TEST_F(Exports_in_namespace, login_decides_the_connection_type_by_the_host_text_and_trims_it)
{
    Start();
    // A type of -1 leaves the choice to the library, but the host's text decides even against a
    // type given: "camera.example" asked with 100 becomes 0, while sixteen hexadecimal digits
    // become 100.
    const struct {
        const char* host;
        int type;
        const char* trimmed;
        int decided;
    } cases[] = {
        {" 127.0.0.1 \t\r\n", -1, "127.0.0.1", 0},
        {"ABCDEF0123456789", -1, "ABCDEF0123456789", 100},
        {"ABCDEF0123456789", 100, "ABCDEF0123456789", 100},
        {"camera.example", 100, "camera.example", 0},
        {"fe80::1", -1, "fe80::1", 0},
        {"127.0.0.1", 0, "127.0.0.1", 0},
    };
    std::vector<int> handles;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        ULVR_LoginParam login = LoginRecord(c.host, 1, "secret", c.type);
        const int device = ULVR_DevLogin(&login, 100, 0);
        EXPECT_GT(device, 0);
        // The login writes back into the caller's record, both the trimmed host and the type it
        // decided on.
        EXPECT_STREQ(login.szHost, c.trimmed);
        EXPECT_EQ(login.nConnectType, c.decided);
        // The same serial text is logged in twice in the table, so this also shows that an equal
        // host does not lead to a shared object. The logouts wait until after the loop, so that
        // the handles compared all belong to live objects.
        for (int other : handles)
            EXPECT_NE(other, device) << "every login makes a device object of its own";
        handles.push_back(device);
    }
    for (int device : handles)
        ULVR_DevLogout(device);
}

TEST_F(Exports_in_namespace, a_search_answers_13001_with_the_devices_records)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.StartConfiguration(R"({"discovery": {"port": 34569, "any": true, "broadcast_answers": true},
        "devices": [
          {"address": "127.78.0.1", "serial": "SIMA", "mac": "00:12:2c:78:00:01"},
          {"address": "127.78.0.2", "serial": "SIMB", "mac": "00:12:2c:78:00:02"}]})"))
        << devsim.Error();
    Start();
    EXPECT_EQ(ULVR_SearchDevices(1000), 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_SEARCH));
    const Result search = results.WithId(ULVR_MSG_SEARCH).at(0);
    EXPECT_EQ(search.object, 0);
    // param2 is the number of devices found and param1 the size of their records in bytes.
    // OnResult does not keep the data of this message, so the check stops at the sizes.
    EXPECT_EQ(search.param2, 2);
    EXPECT_EQ(search.param1, 2 * static_cast<int>(sizeof(ULVR_DevSearchInfo)));
    EXPECT_EQ(search.param3, 1000);
    EXPECT_EQ(search.seq, 0);
}

// A stop while a search runs waits for its thread; its result is dropped with the SDK object.
TEST_F(Exports_in_namespace, a_stop_during_a_search_waits_for_it_and_no_result_follows)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.StartConfiguration(R"({"discovery": {"port": 34569, "any": true, "broadcast_answers": true},
        "devices": [{"address": "127.78.0.3", "serial": "SIMC", "mac": "00:12:2c:78:00:03"}]})"))
        << devsim.Error();
    Start();
    EXPECT_EQ(ULVR_SearchDevices(0), 0);
    RunOnTestClock(ULVR_UnInit);
    EXPECT_EQ(RegisteredObjects(), 0);
    // A moment for a late result to arrive before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(results.WithId(ULVR_MSG_SEARCH).empty());
}

// The status of one id that never comes (no host at that address on the namespace's link): a
// cancel drops its query, and the probe that ends later answers nobody.
TEST_F(Exports_in_namespace, a_cancelled_status_query_is_never_answered)
{
    Start();
    const char* absent = "10.213.0.99";
    EXPECT_EQ(ULVR_GetDevServerStatus(absent, 8, 30), 0);
    ULVR_CancelDevServerStatusListen(absent);
    // Waits for the probe itself to end: before that, a missing answer would only mean that it is
    // not finished.
    ASSERT_TRUE(Eventually([] { return CHitTestIP::Instance().RunningThreads() == 0; }))
        << "the probe of the address ends";
    EXPECT_TRUE(results.WithId(ULVR_MSG_STATUS_ANSWER).empty());
}

// A stop right after a query ends the checker and waits for the LAN search the query started; the
// library answers as not started afterwards, and a new start has a checker again.
TEST_F(Exports_in_namespace, a_stop_during_a_status_query_ends_the_checker_and_its_search)
{
    Start();
    // Two ids in one query, separated by a semicolon: a serial text and an address with a port.
    // The stop follows at once, while both are open.
    EXPECT_EQ(ULVR_GetDevServerStatus("0123456789abcdef;127.0.0.1:1", 9, 30), 0);
    RunOnTestClock(ULVR_UnInit);
    EXPECT_EQ(RegisteredObjects(), 0);
    EXPECT_EQ(ULVR_GetDevServerStatus("0123456789abcdef", 10, 30), ULVR_EE_NO_CHECKER);
    // The results so far belong to the first start. Only those after this mark are searched below
    // for the sequence number 9 of its query.
    const std::size_t atStop = results.Count();
    Start();
    EXPECT_EQ(ULVR_GetDevServerStatus("127.0.0.1:1", 11, 30), 0);
    ASSERT_TRUE(results.WaitUntil([](const std::vector<Result>& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const Result& r) { return r.id == ULVR_MSG_STATUS_ANSWER && r.seq == 11; });
    }));
    const std::vector<Result> all = results.All();
    for (std::size_t i = atStop; i < all.size(); ++i)
        EXPECT_NE(all[i].seq, 9) << "no answer of the first start's query reached the second";
}

// A device on the namespace's link that answers every network change at once, in the name of a
// device that was not asked: written from a device's side, as a careless or hostile one behaves.
class OtherDeviceAnswers {
public:
    static constexpr const char* kMac = "02:00:00:00:00:77";

    // Opens the socket and starts the thread last, when the socket is ready. A constructor cannot
    // report a failed bind, so the outcome is kept for the case to assert through Bound().
    OtherDeviceAnswers()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Address reuse lets this socket share port 34569 with the simulated device, and the
        // broadcast option is needed for sending to the broadcast address.
        const int on = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(34569);
        m_bound = ::bind(m_socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
        m_thread = std::thread([this] { Run(); });
    }
    // The order matters: first the flag, then the join, then the close. Run looks at the flag
    // after 50 ms without a datagram at the latest, and the socket must stay open until it has
    // left.
    ~OtherDeviceAnswers()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    bool Bound() const { return m_bound; }
    int Answered() const { return m_answered.load(); }

private:
    void Run()
    {
        char datagram[2048];
        while (!m_stop) {
            pollfd entry{m_socket, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(m_socket, datagram, sizeof datagram, 0);
            // Lets through only network change requests: a header of 20 bytes beginning with 0xFF,
            // with the message id in bytes 14 and 15, low byte first. 1532 is 0x05FC, so 0xFC and
            // then 0x05. The casts keep bytes above 127 from turning negative. Its own answers,
            // sent as 1533, are dropped here too, so it does not answer itself.
            if (n < 20 || static_cast<unsigned char>(datagram[0]) != 0xFF ||
                (static_cast<unsigned char>(datagram[14]) | (static_cast<unsigned char>(datagram[15]) << 8)) != 1532)
                continue;
            const std::string body = std::string(R"({"Ret": 100, "SessionID": "0x0", "MAC": ")") + kMac + "\"}";
            std::string answer(20, '\0');
            answer[0] = static_cast<char>(0xFF);
            answer[14] = static_cast<char>(1533 & 0xFF);
            answer[15] = static_cast<char>(1533 >> 8);
            // The length of the body with its NUL. It is 61 here and fits the one byte; the bytes
            // above it stay 0 from the initialisation.
            answer[16] = static_cast<char>(body.size() + 1);
            answer += body;
            answer += '\0';
            sockaddr_in all{};
            all.sin_family = AF_INET;
            all.sin_port = htons(34569);
            all.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            // Counts an answer only when the whole datagram was taken, so the count shows what
            // really went out.
            if (::sendto(m_socket, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&all),
                         sizeof all) == static_cast<ssize_t>(answer.size()))
                ++m_answered;
        }
    }

    int m_socket = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

// ULVR_ModifyDevIP needs no started library: these cases start none.
class ModifyDevIP_in_namespace : public testing::Test {
protected:
    void SetUp() override
    {
        if (!test_support::in_private_namespace())
            GTEST_SKIP() << "broadcasts: run under tools/netns-run";
    }

    static constexpr const char* kAddress = "127.79.0.1";
    static constexpr const char* kMac = "00:12:2c:79:00:01";

    // The text in faults becomes the inside of the device's "faults" object, so an empty text
    // gives a device without faults. The password set here is the one the table's "wrong" has to
    // differ from.
    bool StartDevice(DevsimPeer& devsim, const std::string& faults)
    {
        return devsim.StartConfiguration(
            std::string(R"({"discovery": {"port": 34569, "any": true, "broadcast_answers": true},
            "devices": [{"id": "dev", "address": ")") +
            kAddress + R"(", "serial": "0123456789abcd79", "mac": ")" + kMac +
            R"(", "password": "secret", "faults": {)" + faults + "}}]}");
    }
    // The change keeps the device's own address; the host name is what tells one change from
    // another in the device's record. inet_addr gives the addresses in network byte order.
    static ULVR_DevNetCommonParam Settings(const char* mac, const char* password, const char* hostName = "renamed")
    {
        ULVR_DevNetCommonParam p{};
        std::snprintf(p.szHostName, sizeof p.szHostName, "%s", hostName);
        p.uHostIP = inet_addr(kAddress);
        p.uSubmask = inet_addr("255.0.0.0");
        p.nTCPPort = 34567;
        p.nHttpPort = 80;
        std::snprintf(p.szMAC, sizeof p.szMAC, "%s", mac);
        std::snprintf(p.szUsername, sizeof p.szUsername, "admin");
        std::snprintf(p.szPassword, sizeof p.szPassword, "%s", password);
        return p;
    }
    // Whether the device took a network change to this host name (its record lists each copy of
    // the broadcast it heard: one per local address of the sender).
    static bool Renamed(DevsimPeer& devsim, const std::string& hostName)
    {
        DevsimRecord record(devsim.Record());
        for (int i = 0; i < record.Count("record/configs_set"); ++i) {
            cJSON* change = record.Item("record/configs_set", i);
            cJSON* value = cJSON_GetObjectItem(change, "value");
            // The value may be missing or have no host name. Both are passed over, as comparing a
            // std::string with a null text is not allowed.
            cJSON* name = value != nullptr ? cJSON_GetObjectItem(value, "HostName") : nullptr;
            if (cJSON_GetObjectItem(change, "conn")->valueint == -1 && name != nullptr && hostName == name->valuestring)
                return true;
        }
        return false;
    }
};

TEST_F(ModifyDevIP_in_namespace, the_named_device_s_answer_decides_the_result)
{
    // The three outcomes: a length above 20 when the named device agreed, 0 when it refused or
    // nobody listened, -1 when the wait ended without its answer. The last column is separate,
    // because a change can take effect although the caller got 0 or -1.
    const struct {
        const char* name;
        const char* faults;
        const char* mac;
        const char* password;
        int waitMs;
        int expected;  // 1: the answer's length (above the 20-byte header)
        bool changed;
    } cases[] = {
        {"accepted", "", kMac, "secret", 60000, 1, true},
        {"accepted, MAC in capitals", "", "00:12:2C:79:00:01", "secret", 60000, 1, true},
        {"wrong password", "", kMac, "wrong", 60000, 0, false},
        {"refused by the device", R"("ret": {"1532": 512})", kMac, "secret", 60000, 0, false},
        {"no device of that MAC", "", "00:12:2c:79:00:99", "secret", 300, -1, false},
        {"answered after the wait", R"("network_change_delay_ms": 1500)", kMac, "secret", 300, -1, true},
        {"a wait of 0 does not listen", "", kMac, "secret", 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimPeer devsim;
        ASSERT_TRUE(StartDevice(devsim, c.faults)) << devsim.Error();
        const ULVR_DevNetCommonParam settings = Settings(c.mac, c.password);
        const int result = ULVR_ModifyDevIP(&settings, sizeof settings, c.waitMs);
        if (c.expected == 1) {
            EXPECT_GT(result, 20);
        } else {
            EXPECT_EQ(result, c.expected);
        }
        // A change may reach the record after the call has returned, as in the rows with a delayed
        // answer or no wait, so it is waited for.
        if (c.changed) {
            EXPECT_TRUE(Eventually([&] { return Renamed(devsim, "renamed"); }));
        } else {
            EXPECT_FALSE(Renamed(devsim, "renamed"));
        }
    }
}

TEST_F(ModifyDevIP_in_namespace, an_answer_in_the_name_of_another_device_is_ignored)
{
    // Made before the devices and kept to the end of the case, so it hears all three changes.
    OtherDeviceAnswers other;
    ASSERT_TRUE(other.Bound());
    {
        DevsimPeer devsim;
        // The device asked refuses three seconds after the other one, which answers at once, has
        // said yes.
        ASSERT_TRUE(StartDevice(devsim, R"("network_change_delay_ms": 3000)")) << devsim.Error();
        // The wrong password makes the named device refuse. If the other device's early yes were
        // taken, the result would be above 20 instead of 0.
        const ULVR_DevNetCommonParam refused = Settings(kMac, "wrong");
        EXPECT_EQ(ULVR_ModifyDevIP(&refused, sizeof refused, 60000), 0);
        EXPECT_GE(other.Answered(), 1) << "the other device did answer first";
    }
    // A device of its own for the next change: the refusals of the first one's further copies of
    // the broadcast are not this change's answer.
    DevsimPeer devsim;
    ASSERT_TRUE(StartDevice(devsim, R"("network_change_delay_ms": 300)")) << devsim.Error();
    const ULVR_DevNetCommonParam accepted = Settings(kMac, "secret");
    EXPECT_GT(ULVR_ModifyDevIP(&accepted, sizeof accepted, 60000), 20);
    // Only the other device hears a MAC nobody has, and its answer does not count.
    const ULVR_DevNetCommonParam unanswered = Settings("00:12:2c:79:00:98", "secret");
    EXPECT_EQ(ULVR_ModifyDevIP(&unanswered, sizeof unanswered, 500), -1);
}

// A record of the wrong size: nothing leaves, so the device takes only the later change.
TEST_F(ModifyDevIP_in_namespace, a_record_of_the_wrong_size_sends_nothing)
{
    DevsimPeer devsim;
    ASSERT_TRUE(StartDevice(devsim, "")) << devsim.Error();
    // A host name of its own marks this change, so it could be told from the later one if it had
    // gone out.
    const ULVR_DevNetCommonParam never = Settings(kMac, "secret", "never-sent");
    EXPECT_EQ(ULVR_ModifyDevIP(&never, sizeof never - 1, 1000), 0);
    const ULVR_DevNetCommonParam settings = Settings(kMac, "secret");
    // This change serves as the marker: once the device has recorded it, one sent earlier would be
    // in the record as well, and its absence can be checked.
    EXPECT_GT(ULVR_ModifyDevIP(&settings, sizeof settings, kAnswerMs), 20);
    EXPECT_TRUE(Eventually([&] { return Renamed(devsim, "renamed"); }));
    EXPECT_FALSE(Renamed(devsim, "never-sent"));
}

}  // namespace
