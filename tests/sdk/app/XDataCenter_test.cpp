/*
 * Tests the data centre's watch over heart-beats and listening ports, the servers and timer it
 * runs, its answers to exit, registration and network-data messages, and its life as the global
 * instance. A recording subclass keeps what the hooks were given, and the fixture makes one for
 * each test. Watch tests move the test clock and run a pass by hand; message tests send and then
 * wait for the effect, since handling need not be over when the send returns. The path builder and
 * the console and tag settings of the log are checked here too.
 */
#include "app/XDataCenter.h"

#include "../base/RuntimeScope.h"
#include "LogClientScope.h"
#include "ProbeDrain.h"
#include "base/OSUtils.h"
#include "base/XLog.h"
#include "net/CompleteIO.h"
#include "base/TickClock.h"
#include "base/WaitMsg.h"

#include "platform/sys/clock.h"
#include "support/loopback_listener.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using namespace XBASIC;
using sdktest::Probe;
using sdktest::WaitFor;

namespace {

struct ErrorSeen {
    int code;
    int param;
    // A copy, so that the record does not depend on how long the hook's text pointer stays valid.
    std::string text;
};

struct FunDataSeen {
    int handle;
    int type;
    int id;
};

// Records what the hooks of the data centre were given.
class RecordingDataCenter : public CXDataCenter {
public:
    int OnError(int code, int reserved, int param, const char* text) override
    {
        {
            // The inner block frees the mutex before the base class reacts to the error. That
            // reaction can stop servers, and a hook called from it on this thread would block on a
            // mutex that is not recursive.
            std::lock_guard<std::mutex> hold(m_mutex);
            m_errors.push_back(ErrorSeen{code, param, text != nullptr ? text : ""});
        }
        return CXDataCenter::OnError(code, reserved, param, text);
    }
    // Only records; unlike OnError it does not pass the call on to the base class.
    void OnFunObjectData(const SFunObject& fun, int type, int id) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_funData.push_back(FunDataSeen{fun.objectHandle, type, id});
    }
    // Returns a copy, so the test can go through it without the lock while other threads add
    // entries.
    std::vector<ErrorSeen> Errors()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_errors;
    }
    std::vector<FunDataSeen> FunData()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_funData;
    }

private:
    std::mutex m_mutex;
    std::vector<ErrorSeen> m_errors;
    std::vector<FunDataSeen> m_funData;
};

// A TCP port on which nothing listens, outside the kernel's ephemeral range: a server of the test
// that binds it later cannot find it taken by another process's outgoing connection.
int UnusedPort()
{
    return port_outside_ephemeral_range();
}

// The completion port the TCP servers run on, for the tests that start them; the servers must be
// stopped before it ends.
class CompleteIOScope {
public:
    // EXPECT rather than ASSERT, because a fatal gtest assertion contains a return statement that
    // a constructor cannot compile.
    CompleteIOScope() { EXPECT_EQ(ULVAR::StartCompleteIO(), 0); }
    ~CompleteIOScope() { ULVAR::StopCompleteIO(); }
    CompleteIOScope(const CompleteIOScope&) = delete;
    CompleteIOScope& operator=(const CompleteIOScope&) = delete;
};

class XDataCenterTest : public sdktest::ProbeTest {
protected:
    void SetUp() override
    {
        dc = new RecordingDataCenter;
        // This reference keeps the memory valid until TearDown, even when a test has the handle
        // destroyed earlier through ReleaseInstance.
        dc->AddRef();
    }
    void TearDown() override
    {
        // Stop comes first, so that neither timer nor servers work on an object being taken down.
        // Then the handle goes, queued releases are drained, and the fixture's own reference is
        // given up last. Some tests have already stopped or released the data centre, so these
        // calls have to bear repeating.
        dc->Stop();
        DestroyObject(dc->GetHandle());
        DrainReleaseQueue();
        dc->Release();
        ProbeTest::TearDown();
    }

    // Moves the test clock on and runs one watch pass as the timer would.
    void PassAfter(int seconds)
    {
        // Advances add up within a test: PassAfter(300) followed by PassAfter(100) runs its second
        // pass at 400 s.
        sys::advance_tick_for_test(static_cast<std::uint64_t>(seconds) * 1000);
        dc->CheckTCPListenState(OS::GetTickSeconds());
    }

    RecordingDataCenter* dc = nullptr;
};

}  // namespace

TEST_F(XDataCenterTest, watch_time_outs_below_370_s_count_as_370)
{
    struct Case {
        const char* what;
        bool port;
        int expectedCode;
    };
    const Case cases[] = {
        {"heart-beat", false, EE_XDC_HEARTBEAT_LOST},
        {"tcp port", true, EE_XDC_TCP_LISTEN_LOST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a data centre of its own, so neither the recorded errors nor the time of
        // the last pass carry over.
        RecordingDataCenter* mine = new RecordingDataCenter;
        mine->AddRef();
        Probe* object = NewProbe();
        const int port = UnusedPort();
        if (c.port)
            mine->AddTCPServer(object->GetHandle(), port, 10);
        else
            mine->AddHeartBeat(object->GetHandle(), 10);
        // At 369 s the 10 s that were asked for are long over, but the raised limit of 370 s is
        // not. This pass also starts the 120 s gap to the next one, so the clock moves on by 122
        // s, to 491 s, which is past both limits.
        sys::advance_tick_for_test(369000);
        mine->CheckTCPListenState(OS::GetTickSeconds());
        EXPECT_TRUE(mine->Errors().empty());
        sys::advance_tick_for_test(122000);
        mine->CheckTCPListenState(OS::GetTickSeconds());
        const auto errors = mine->Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, c.expectedCode);
        // The param tells what was lost, the port or the object's handle; code and param must be
        // used for that, as the text is the same in both cases.
        EXPECT_EQ(errors[0].param, c.port ? port : object->GetHandle().Value());
        EXPECT_EQ(errors[0].text, "Tcp Port Listen Error!!");
        DestroyObject(mine->GetHandle());
        DrainReleaseQueue();
        mine->Release();
    }
}

TEST_F(XDataCenterTest, no_watch_pass_runs_in_the_first_120_s)
{
    // The object keeps itself alive through attribute 8 only while a pass could see it: a pass in
    // the first 120 s would renew its beat and so keep the later pass from reporting it.
    Probe* object = NewProbe();
    object->StoreIntAttr(8, 1);
    dc->AddHeartBeat(object->GetHandle(), 370);
    PassAfter(100);
    object->StoreIntAttr(8, 0);
    // This pass comes at 371 s, one second over the limit for a beat set at 0 s. Had the pass at
    // 100 s renewed it, the beat would be 271 s old and no error would come.
    PassAfter(271);
    const auto errors = dc->Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, EE_XDC_HEARTBEAT_LOST);
}

TEST_F(XDataCenterTest, a_pass_within_120_s_of_the_last_one_is_skipped)
{
    Probe* object = NewProbe();
    dc->AddHeartBeat(object->GetHandle(), 370);
    // At 300 s the beat is within its limit, and this pass becomes the last one from which the gap
    // is measured.
    PassAfter(300);
    PassAfter(100);
    EXPECT_TRUE(dc->Errors().empty()) << "the beat is 400 s old, but the pass came 100 s after the last";
    // At 421 s the last pass that ran is 121 s back, the one at 300 s. If the skipped pass
    // counted, only 21 s would have gone by and this one would be skipped too.
    PassAfter(21);
    ASSERT_EQ(dc->Errors().size(), 1u);
}

TEST_F(XDataCenterTest, an_object_that_keeps_attribute_8_above_0_never_times_out)
{
    Probe* object = NewProbe();
    object->StoreIntAttr(8, 1);
    // The time-out of 0 is raised to 370 s, so with passes 500 s apart the object survives only
    // because each pass renews its beat.
    dc->AddHeartBeat(object->GetHandle(), 0);
    PassAfter(500);
    PassAfter(500);
    PassAfter(500);
    EXPECT_TRUE(dc->Errors().empty());
    // Without the attribute the last renewed beat ages out.
    object->StoreIntAttr(8, 0);
    // The pass at 1500 s renewed the beat for the last time; at 1871 s it is 371 s old.
    PassAfter(371);
    ASSERT_EQ(dc->Errors().size(), 1u);
    EXPECT_EQ(dc->Errors()[0].param, object->GetHandle().Value());
}

TEST_F(XDataCenterTest, a_beat_renews_the_object_and_a_removed_entry_is_not_watched)
{
    Probe* beating = NewProbe();
    Probe* removed = NewProbe();
    dc->AddHeartBeat(beating->GetHandle(), 370);
    dc->AddHeartBeat(removed->GetHandle(), 370);
    dc->DelHeartBeat(removed->GetHandle());
    sys::advance_tick_for_test(300000);
    // The beat comes at 300 s and the pass at 600 s, so it is 300 s old and in time. The removed
    // entry would be 600 s old by then and would be reported if it were still there.
    dc->ObjectHeadBeat(beating->GetHandle());
    PassAfter(300);
    EXPECT_TRUE(dc->Errors().empty());
}

TEST_F(XDataCenterTest, entries_of_objects_that_are_gone_are_dropped_without_an_error)
{
    Probe* gone = NewProbe();
    // Kept as a number, so that nothing below has to reach through the destroyed object.
    const int handle = gone->GetHandle();
    dc->AddHeartBeat(handle, 370);
    dc->AddTCPServer(handle, UnusedPort(), 370);
    DestroyObject(handle);
    // Both entries are over their limit at 500 s and would be reported if their object still
    // lived; the second pass shows that no error comes late.
    PassAfter(500);
    PassAfter(500);
    EXPECT_TRUE(dc->Errors().empty());
}

TEST_F(XDataCenterTest, a_port_that_stops_listening_while_its_server_lives_stops_every_server_and_skips_heart_beats)
{
    // Declared first in the body, so it ends after the other locals; the servers are seen gone
    // further down, before the completion port stops.
    CompleteIOScope io;
    SXAPPParam param;
    param.httpListen.port = UnusedPort();
    param.xsipListen.port = UnusedPort();
    ASSERT_EQ(dc->Init(param), 0);
    ASSERT_EQ(dc->Start(), 0);
    const int http = dc->GetHttpServerHandle();
    const int xsip = dc->GetXSipServerHandle();
    ASSERT_GT(http, 0);
    ASSERT_GT(xsip, 0);
    EXPECT_TRUE(dc->IsTimerRunning());
    // IsTCPPortListening gives 0 for a port that listens. Both servers must be up before the clock
    // moves, or the pass could report one of them instead of the dead port.
    ASSERT_TRUE(WaitFor([&] {
        return CXDataCenter::IsTCPPortListening("", param.httpListen.port) == 0 &&
            CXDataCenter::IsTCPPortListening("0.0.0.0", param.xsipListen.port) == 0;
    }));
    // A third port, served by the live HTTP server object, on which nothing listens; and a
    // heart-beat that is as old, which this pass must not look at.
    const int dead = UnusedPort();
    // Tied to the HTTP server because that object exists: an entry whose object is gone would be
    // dropped without an error.
    dc->AddTCPServer(http, dead, 0);
    Probe* silent = NewProbe();
    dc->AddHeartBeat(silent->GetHandle(), 0);

    PassAfter(500);
    // The timer's own pass may be the one that finds it: wait for the end of its stop.
    ASSERT_TRUE(WaitFor([&] { return !IsObjExist(http) && !IsObjExist(xsip) && !dc->IsTimerRunning(); }));
    const auto errors = dc->Errors();
    // Exactly one error, although the beat of silent is 500 s old as well: a lost port ends the
    // pass before the heart-beats, and the stop leaves no timer to run another.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, EE_XDC_TCP_LISTEN_LOST);
    EXPECT_EQ(errors[0].param, dead);
    EXPECT_EQ(dc->GetHttpServerHandle(), 0);
    EXPECT_EQ(dc->GetXSipServerHandle(), 0);
}

TEST_F(XDataCenterTest, servers_that_listen_are_seen_and_not_reported)
{
    CompleteIOScope io;
    SXAPPParam param;
    param.httpListen.port = UnusedPort();
    ASSERT_EQ(dc->Init(param), 0);
    ASSERT_EQ(dc->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return CXDataCenter::IsTCPPortListening("", param.httpListen.port) == 0; }));
    PassAfter(500);
    PassAfter(500);
    EXPECT_TRUE(dc->Errors().empty());
    EXPECT_GT(dc->GetHttpServerHandle(), 0);
    // Stopped here because io ends with the test body, before TearDown runs its own Stop.
    dc->Stop();
    EXPECT_EQ(dc->GetHttpServerHandle(), 0);
    EXPECT_FALSE(dc->IsTimerRunning());
}

TEST_F(XDataCenterTest, an_exit_request_without_registered_functions_stops_and_sets_exit_ready)
{
    ASSERT_EQ(dc->Start(), 0);
    ASSERT_TRUE(dc->IsTimerRunning());
    // The flag belongs to the whole process and may still be 1 from an earlier test.
    CXDataCenter::SetExitReady(0);
    SendMsg(dc->GetHandle(), XMSG::NewMsg(EMSG_TO_EXIT_APP));
    ASSERT_TRUE(WaitFor([] { return CXDataCenter::GetExitReady() == 1; }));
    // No wait is needed: the timer is stopped before the flag is set.
    EXPECT_FALSE(dc->IsTimerRunning());
}

TEST_F(XDataCenterTest, an_exit_request_reaches_each_object_with_functions_once_and_exit_stays_unready)
{
    Probe* first = NewProbe();
    Probe* second = NewProbe();
    // The first object gets two functions and the second one, to tell a message per object from a
    // message per function.
    dc->GetFunWorker().AddFun(first->GetHandle(), 4, "live", 1, 0);
    dc->GetFunWorker().AddFun(first->GetHandle(), 4, "playback", 2, 0);
    dc->GetFunWorker().AddFun(second->GetHandle(), 4, "talk", 3, 0);
    // Set to 1 beforehand, so that the change to 0 shows the request was handled; a flag that was
    // 0 from the start would end the wait at once.
    CXDataCenter::SetExitReady(1);
    SendMsg(dc->GetHandle(), XMSG::NewMsg(EMSG_TO_EXIT_APP));
    ASSERT_TRUE(WaitFor([] { return CXDataCenter::GetExitReady() == 0; }));
    for (Probe* probe : {first, second}) {
        // The probe is drained before counting, so that a second exit message still in its queue
        // would not be missed.
        ASSERT_TRUE(sdktest::DrainProbe(probe));
        const auto ids = sdktest::IdsWithoutMarkers(probe);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), EMSG_TO_EXIT_APP), 1);
    }
    EXPECT_EQ(dc->GetFunObjectHandle(3), second->GetHandle().Value());
    EXPECT_EQ(dc->GetFunObjectHandle(99), 0);
}

TEST_F(XDataCenterTest, a_registered_function_gets_every_stored_object_in_key_order)
{
    CNetDataUser* user = dc->GetDataUser();
    // Stored out of order on purpose: (2, 9), (1, 7), (1, 5) must come back as (1, 5), (1, 7), (2,
    // 9), sorted by type and then by id.
    user->UpdateDataByNet(0, 2, 9, "XParentId", "1", -1, 0);
    user->UpdateDataByNet(0, 1, 7, "XParentId", "1", -1, 0);
    user->UpdateDataByNet(0, 1, 5, "XParentId", "3", -1, 0);
    Probe* owner = NewProbe();
    dc->GetFunWorker().AddFun(owner->GetHandle(), 4, "stream", 1, 0);
    // Waits for three or more; the exact count is asserted on the copy, so a surplus call seen by
    // then fails the test.
    ASSERT_TRUE(WaitFor([&] { return dc->FunData().size() >= 3; }));
    const auto seen = dc->FunData();
    ASSERT_EQ(seen.size(), 3u);
    const int expected[3][2] = {{1, 5}, {1, 7}, {2, 9}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].handle, owner->GetHandle().Value());
        EXPECT_EQ(seen[i].type, expected[i][0]);
        EXPECT_EQ(seen[i].id, expected[i][1]);
    }
}

TEST_F(XDataCenterTest, without_a_data_centre_the_instance_and_the_store_accessors_answer_not_found)
{
    ASSERT_EQ(CXDataCenter::Instance(nullptr), nullptr);
    CAutoLock guard;
    EXPECT_EQ(CXDataCenter::Instance(&guard), nullptr);
    EXPECT_EQ(CXDataCenter::GetInstanceHandle(), 0);

    // Filled beforehand, because an empty buffer would not show whether the accessor cleared it or
    // left it alone.
    char buf[16] = "unchanged";
    EXPECT_EQ(XDC_GetShareValue(1, 1, "Name", buf, sizeof buf), EE_OBJ_NOT_EXIST);
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "unchanged");
    int length = sizeof buf;
    EXPECT_EQ(XDC_GetShareKeyNames(1, 1, buf, &length), EE_OBJ_NOT_EXIST);
    EXPECT_STREQ(buf, "");
    // This accessor has no error value of its own: the caller's default stands for a missing data
    // centre too.
    EXPECT_EQ(XDC_GetShareIntValue(1, 1, "Count", 42), 42);
    EXPECT_EQ(XDC_GetShareIdCount(1), EE_OBJ_NOT_EXIST);
    int ids[4] = {};
    EXPECT_EQ(XDC_GetShareIds(1, ids, 4), EE_OBJ_NOT_EXIST);
    EXPECT_EQ(XDC_GetShareXBJState(1, 1), EE_OBJ_NOT_EXIST);
    // Null buffers must be borne here as well, with the same code as for real ones.
    EXPECT_EQ(XDC_GetShareKeyNames(1, 1, nullptr, nullptr), EE_OBJ_NOT_EXIST);
    EXPECT_EQ(XDC_GetShareValue(1, 1, "Name", nullptr, 0), EE_OBJ_NOT_EXIST);
}

TEST_F(XDataCenterTest, the_started_instance_is_global_until_released_and_its_store_is_reachable)
{
    SXAPPParam param;
    param.dataCenter = dc;
    param.texts[XAPP_TEXT_NAME] = "sample";
    param.udpPort = 0;
    ASSERT_EQ(CXDataCenter::StartInstance(param), 0);
    EXPECT_EQ(CXDataCenter::Instance(nullptr), dc);
    EXPECT_EQ(CXDataCenter::GetInstanceHandle(), dc->GetHandle().Value());

    // A second start changes nothing.
    RecordingDataCenter* other = new RecordingDataCenter;
    other->AddRef();
    SXAPPParam second;
    second.dataCenter = other;
    // The result is 0 although other was not taken. It stays the test's to destroy, which happens
    // at the end.
    EXPECT_EQ(CXDataCenter::StartInstance(second), 0);
    EXPECT_EQ(CXDataCenter::Instance(nullptr), dc);

    // Init's results.
    EXPECT_STREQ(dc->GetText(XAPP_TEXT_NAME), "sample");
    // param gave neither of these two texts, so Init's defaults show.
    EXPECT_STREQ(dc->GetText(XAPP_TEXT_APPID), "APPID");
    EXPECT_STREQ(dc->GetText(XAPP_TEXT_CODE), "C");
    const std::string runId = dc->GetText(XAPP_TEXT_RUNID);
    // Only the form is checked: 15 characters, and no character other than a digit.
    EXPECT_EQ(runId.size(), 15u);
    EXPECT_EQ(runId.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_STREQ(dc->GetAppName(), "ulvar_sdk_tests");
    const std::string folder = dc->GetAppPath();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The folder keeps its closing slash, so folder and name join to the module path with nothing
    // between them.
    EXPECT_EQ(folder + dc->GetAppName(), std::string(dc->GetModulePath()));

    dc->GetDataUser()->UpdateDataByNet(0, 3, 11, "Name", "front door", -1, 0);
    char buf[32] = "";
    EXPECT_GT(XDC_GetShareValue(3, 11, "Name", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "front door");
    EXPECT_EQ(XDC_GetShareIdCount(3), 1);
    {
        // The block gives the guard's lock back before ReleaseInstance takes the instance away.
        CAutoLock guard;
        EXPECT_EQ(CXDataCenter::Instance(&guard), dc);
    }

    CXDataCenter::ReleaseInstance();
    EXPECT_EQ(CXDataCenter::Instance(nullptr), nullptr);
    EXPECT_EQ(CXDataCenter::GetInstanceHandle(), 0);
    // The handle no longer finds the object, but dc itself is still valid through the reference
    // taken in SetUp.
    EXPECT_FALSE(IsObjExist(dc->GetHandle()));
    EXPECT_EQ(XDC_GetShareIdCount(3), EE_OBJ_NOT_EXIST);

    DestroyObject(other->GetHandle());
    DrainReleaseQueue();
    other->Release();
}

TEST(XAPPGetPath, folders_are_built_below_the_application_folder_and_created)
{
    OS::SZString module;
    OS::GetModulePath(module);
    const std::string program = module.c_str();
    // The + 1 keeps the slash, so the expected paths can be appended directly.
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    struct Case {
        int kind;
        const char* sub;
        std::string expected;
    };
    // A null and an empty subfolder both add nothing, and kind 4 ends in the application folder as
    // XAPP_PATH_APP does.
    const Case cases[] = {
        {XAPP_PATH_APP, nullptr, folder + "a.txt"},
        {XAPP_PATH_APP, "", folder + "a.txt"},
        {XAPP_PATH_APP, "xapp_path_test", folder + "xapp_path_test/a.txt"},
        {XAPP_PATH_SYSTEM, nullptr, folder + "a.txt"},
        {4, nullptr, folder + "a.txt"},
        {XAPP_PATH_TEMP, nullptr, folder + "temp/a.txt"},
        {XAPP_PATH_TEMP2, "xapp_path_test", folder + "temp/xapp_path_test/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char buf[1024];
        EXPECT_EQ(XAPP_GetPath(buf, sizeof buf, c.kind, "a.txt", c.sub), buf);
        EXPECT_EQ(std::string(buf), c.expected);
        // The call makes the folder only; naming a.txt does not require the file to exist.
        EXPECT_TRUE(std::filesystem::is_directory(c.expected.substr(0, c.expected.rfind('/'))));
    }
    // A long subfolder is cut to 63 characters; a path that does not fit gives the empty text.
    const std::string longSub(100, 's');
    char buf[1024];
    XAPP_GetPath(buf, sizeof buf, XAPP_PATH_TEMP, "a.txt", longSub.c_str());
    EXPECT_EQ(std::string(buf), folder + "temp/" + std::string(63, 's') + "/a.txt");
    char small[8];
    XAPP_GetPath(small, sizeof small, XAPP_PATH_APP, "a.txt", nullptr);
    EXPECT_STREQ(small, "");
    // These folders lie beside the test program rather than in a temporary one, so they are
    // removed by hand. The temp folder itself stays, as others may use it.
    std::filesystem::remove_all(folder + "xapp_path_test");
    std::filesystem::remove_all(folder + "temp/xapp_path_test");
    std::filesystem::remove_all(folder + "temp/" + std::string(63, 's'));
}

TEST_F(XDataCenterTest, console_logging_follows_runbk_and_the_tag_follows_the_application_name)
{
    struct Case {
        int runbk;
        const char* name;
        int consoleBit;
        const char* tag;
    };
    const Case cases[] = {
        {0, "sample", 1, "sample"},
        {1, "sample", 0, "sample"},
        // Never resolved from a command line: the console stays off.
        {-1, "", 0, ""},
        {0, "ulvar_sdk_tests", 1, "ulvar_sdk_tests"},
    };
    // The tag is process-wide and every case changes it, so its text is copied here and set again
    // at the end.
    const std::string tagBefore = GetLogTag();
    LogClientScope logging;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runbk);
        SXAPPParam param;
        param.runbk = c.runbk;
        param.texts[XAPP_TEXT_NAME] = c.name;
        ASSERT_EQ(dc->Init(param), 0);
        ASSERT_EQ(dc->InitLog(), 0);
        // Bit 0 is the console switch; the mask keeps the other log flags out of the comparison.
        EXPECT_EQ(GetLogFlags() & 1, c.consoleBit);
        EXPECT_STREQ(GetLogTag(), c.tag);
        // Logging is taken down and the buffer set up again after each case, so that every case
        // goes through InitLog anew.
        XB_LogUnInit();
        InitLogBuffer();
    }
    XB_LogSetEnable(1);
    XB_LogSetTag(tagBefore.c_str());
}

TEST_F(XDataCenterTest, a_removal_from_the_network_drops_the_object_from_the_store)
{
    CNetDataUser* user = dc->GetDataUser();
    user->UpdateDataByNet(0, 5, 1, "State", "on", -1, 0);
    user->UpdateDataByNet(0, 5, 2, "State", "off", -1, 0);
    ASSERT_EQ(user->GetIdCount(5), 2);
    // The parameters are the kind of change, the type and the id: kind 2 removes object 1 of type
    // 5 and leaves object 2.
    SendMsg(dc->GetHandle(), XMSG::NewMsg(XMSG_NET_DATA_CHANGED, 2, 5, 1));
    ASSERT_TRUE(WaitFor([&] { return user->GetIdCount(5) == 1; }));
    // Arrivals and updates leave the store as it is.
    SendMsg(dc->GetHandle(), XMSG::NewMsg(XMSG_NET_DATA_CHANGED, 1, 5, 2));
    SendMsg(dc->GetHandle(), XMSG::NewMsg(XMSG_NET_DATA_CHANGED, 3, 5, 2));
    SendMsg(dc->GetHandle(), XMSG::NewMsg(XMSG_NET_DATA_CHANGED, 2, 5, 2));
    ASSERT_TRUE(WaitFor([&] { return user->GetIdCount(5) == 0; }));
}

TEST_F(XDataCenterTest, a_registration_that_waits_is_answered_by_the_data_centre)
{
    // What a registration and a removal that wait send the data centre, each waited for a minute:
    // the data centre's answer ends the wait, however long a busy machine takes to give it, and a
    // data centre that never answers leaves it empty. (Unanswered, the fun worker's own waits would
    // end after 20 s and 10 s with nothing to tell them from answered ones but their length.)
    Probe* owner = NewProbe();
    SFunObject record;
    record.objectHandle = owner->GetHandle().Value();
    record.type = 4;
    record.name = "stream";
    record.id = 1;
    record.active = 1;
    for (const int announcement : {XMSG_FUN_REGISTERED, XMSG_FUN_REMOVED}) {
        // The message carries a copy of the record in a counted object, as a real registration
        // would, and the call returns null when the minute passes without an answer.
        XMSG* answer = SendMsgAndWait(
            dc->GetHandle(),
            XMSG::NewMsg(announcement, record.type, 0, 0, nullptr, nullptr, new CXRefObjObject(record)), 60000, -1);
        ASSERT_NE(answer, nullptr) << announcement;
        // An answer repeats the id of its announcement and has 0 in param1 for success. The
        // reference to it is the test's, hence the Release.
        EXPECT_EQ(answer->id, announcement);
        EXPECT_EQ(answer->param1, 0);
        answer->Release();
    }
    // The same exchange through the fun worker itself: the last argument 1 makes it wait for the
    // answer, where other tests pass 0.
    EXPECT_EQ(dc->GetFunWorker().AddFun(owner->GetHandle(), 4, "stream", 1, 1), 0);
    EXPECT_EQ(dc->GetFunWorker().DelFun(owner->GetHandle(), 4, "stream", 1, 1), 0);
}
