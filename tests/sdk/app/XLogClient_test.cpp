#include "app/XLogClient.h"

#include "../base/RuntimeScope.h"
#include "../base/StdoutCapture.h"
#include "../base/TempDir.h"
#include "LogFileRecords.h"
#include "base/FunTracer.h"
#include "base/XLog.h"
#include "base/XMsgWindow.h"
#include "support/file_size_limit.h"

#include "platform/sys/clock.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace XBASIC;
using sdktest::Probe;
using sdktest::WaitFor;

namespace {

// A window that keeps the lines it was handed.
struct Window {
    static int Proc(void* context, int, int, const SHwndMsg* msg)
    {
        auto* self = static_cast<Window*>(context);
        std::lock_guard<std::mutex> hold(self->mutex);
        self->lines.push_back(std::string(msg->str) + "|" + std::to_string(msg->id));
        return 0;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    SXMsgWindow record{&Proc, this};
};

// A window that holds the client's handler inside the first line it is shown until the test opens
// it (a minute at most): the records logged meanwhile wait in the client's queue together.
struct HeldWindow {
    static int Proc(void* context, int, int, const SHwndMsg*)
    {
        auto* self = static_cast<HeldWindow*>(context);
        std::unique_lock<std::mutex> hold(self->mutex);
        ++self->shown;
        self->changed.notify_all();
        // Bounded, so that a test that fails before it opens the window still ends.
        self->changed.wait_for(hold, std::chrono::minutes(1), [self] { return self->open; });
        return 0;
    }
    bool WaitShown()
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(60), [this] { return shown >= 1; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(mutex);
        open = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int shown = 0;
    SXMsgWindow record{&Proc, this};
};

// The runtime, logging with its buffer and the log client as its sink; records forwarded to a
// probe as user handle so that the test can wait for them.
class XLogClientTest : public sdktest::ProbeTest {
protected:
    void SetUp() override
    {
        InitLogBuffer();
        RegisterLogClient();
        user = NewProbe();
        user->SetHook([this](Probe*, XMSG* msg) {
            if (msg->id != XMSG_LOG_TO_USER)
                return;
            std::lock_guard<std::mutex> hold(m_linesMutex);
            m_lines.push_back(msg->GetStr());
        });
    }
    void TearDown() override
    {
        XB_LogSetLevel(0, 4);
        XB_LogUnInit();
        InitLogBuffer();
        SetLogUserHeld(0);
        sdktest::ProbeTest::TearDown();
    }

    // The lines forwarded as message 911.
    std::vector<std::string> UserLines()
    {
        std::lock_guard<std::mutex> hold(m_linesMutex);
        return m_lines;
    }
    bool WaitForUserLines(std::size_t n)
    {
        return WaitFor([&] { return UserLines().size() >= n; });
    }

    // Starts the client, makes the probe the user handle for priority 3 on, and waits until the
    // client has taken it.
    void Start(const std::string& file, int flags, void* window = nullptr)
    {
        XB_LogInit(window, file.c_str(), "", 0, "installer", flags, 4);
        XB_LogSetUser(user->GetHandle(), 3);
        ASSERT_TRUE(WaitFor([] { return XB_Log("x.cpp", 1, 3, "T", "", "", "", "sync") > 0; }));
        ASSERT_TRUE(WaitForUserLines(1));
    }

    Probe* user = nullptr;
    TempDir dir;

private:
    std::mutex m_linesMutex;
    std::vector<std::string> m_lines;
};

}  // namespace

TEST_F(XLogClientTest, records_reach_the_user_window_and_file_as_json_lines)
{
    Window window;
    const std::string file = dir / "logs/SDK_Log.log";
    Start(file, 2, &window.record);
    XB_Log("C:\\dev\\NetDevice.cpp", 77, 6, GetLogTag(), "Dev", "cam \"1\"", "OnDisConnect", "lost %s\\", "C:\\path");
    ASSERT_TRUE(WaitForUserLines(2));
    const std::string line = UserLines()[1];
    cJSON* record = cJSON_Parse(line.c_str());
    ASSERT_NE(record, nullptr) << line;
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(record, "User")), "installer");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(record, "Src")), "NetDevice.cpp:77");
    EXPECT_EQ(cJSON_GetObjectItem(record, "Prio")->valueint, 6);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(record, "Tag")), "SDK_LOG");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(record, "Obj")), "cam \"1\"");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(record, "Value")), "lost C:\\path\\");
    cJSON_Delete(record);
    EXPECT_EQ(line.substr(0, 20), "{\"User\":\"installer\",");

    const std::string written = TempDir::read(file);
    EXPECT_NE(written.find(line + "_XJEND\r\n"), std::string::npos) << written;
    const std::vector<std::string> shown = window.Lines();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), line + "|1");
    XB_LogUnInit();  // the client goes before the window it calls
}

TEST_F(XLogClientTest, records_below_the_user_limit_stay_out_of_the_user_handle)
{
    Start(dir / "SDK_Log.log", 0);
    XB_LogSetUser(user->GetHandle(), 5);
    XB_Log("a.cpp", 1, 4, "T", "", "", "", "below");
    XB_Log("a.cpp", 2, 6, "T", "", "", "", "above");
    ASSERT_TRUE(WaitForUserLines(2));
    EXPECT_NE(UserLines()[1].find("above"), std::string::npos);
    EXPECT_EQ(TempDir::read(dir / "SDK_Log.log"), "");  // flag bit 1 is off
}

TEST_F(XLogClientTest, a_client_without_user_handle_keeps_file_records_on)
{
    const std::string file = dir / "SDK_Log.log";
    XB_LogInit(nullptr, file.c_str(), "", 0, "", 2, 4);
    XB_LogSetUser(0, 3);  // the client holds no user handle now
    // Once the client answers this, it has handled the message before it.
    Probe* asker = NewProbe();
    SendMsg(GetLogClientHandle(), XMSG::NewMsgFrom(asker->GetHandle(), XMSG_LOG_SEND_FILE));
    ASSERT_TRUE(WaitFor([&] { return asker->Count() == 1; }));
    XB_Log("a.cpp", 1, 6, "T", "", "", "", "kept");
    EXPECT_TRUE(WaitFor([&] { return TempDir::read(file).find("kept") != std::string::npos; }));
}

// Without file or network flags, records are made only for a living user handle: a user object
// destroyed after XB_LogSetUser never turns them back on (XB_Log returns 0 without formatting).
TEST_F(XLogClientTest, a_destroyed_user_object_turns_records_on_no_more)
{
    Probe* gone = NewProbe();
    XB_LogSetUser(gone->GetHandle(), 3);
    XB_LogSetLevel(0, 4);
    EXPECT_GT(XB_Log("a.cpp", 1, 3, "T", "", "", "", "wanted"), 0);
    DestroyObject(gone->GetHandle(), 0);
    ASSERT_TRUE(WaitFor([&] { return IsObjExist(gone->GetHandle()) == 0; }));
    for (int flags : {0, 1}) {
        SCOPED_TRACE(flags);
        XB_LogSetEnable(0);
        XB_LogSetLevel(flags, 4);
        EXPECT_EQ(XB_Log("a.cpp", 2, 3, "T", "", "", "", "unwanted"), 0);
        XB_LogSetEnable(1);
    }
    // A living user set after it turns records on again.
    XB_LogSetUser(user->GetHandle(), 3);
    XB_LogSetLevel(0, 4);
    EXPECT_GT(XB_Log("a.cpp", 3, 3, "T", "", "", "", "wanted again"), 0);
}

TEST_F(XLogClientTest, a_scope_longer_than_15_seconds_writes_a_timeout_record)
{
    Start(dir / "SDK_Log.log", 0);
    {
        CFunTracer quick("Quick");
        quick.Leave();
        quick.Leave();
    }
    CFunTracer slow("SlowScope");
    // The manager handles its messages in order: once this one is due, the time-out is scheduled.
    SendDelayMsg(user->GetHandle(), XMSG::NewMsg(77), 0);
    ASSERT_TRUE(WaitFor([&] { return user->Count() > 0 && user->Ids().back() == 77; }));
    sys::advance_tick_for_test(CFunTracer::kTimeoutMs + 200);
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& line : UserLines())
            if (line.find("FunTimeout") != std::string::npos)
                return true;
        return false;
    }));
    slow.Leave();
    int timeouts = 0;
    for (const std::string& line : UserLines()) {
        if (line.find("FunTimeout") == std::string::npos)
            continue;
        ++timeouts;
        EXPECT_NE(
            line.find(
                R"("Src":"FunctionTimeout:0","Prio":6,"Tag":"SDK_LOG","Type":"Funtype","Key":"FunTimeout","Value":"SlowScope")"),
            std::string::npos)
            << line;
    }
    EXPECT_EQ(timeouts, 1);
}

TEST_F(XLogClientTest, tracer_logs_enter_and_leave_on_the_console)
{
    XB_LogInit(nullptr, (dir / "SDK_Log.log").c_str(), "", 0, "", 1, 0);
    StdoutCapture capture;
    {
        CFunTracer tracer("Scope", "id=%d", 5);
    }
    const std::string out = capture.Text();
    EXPECT_NE(out.find("[Scope--Enter][id=5]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[Scope--Leavel[Time:"), std::string::npos) << out;
}

TEST_F(XLogClientTest, send_file_is_answered_with_failure)
{
    Start(dir / "SDK_Log.log", 0);
    Probe* asker = NewProbe();
    SendMsg(GetLogClientHandle(), XMSG::NewMsgFrom(asker->GetHandle(), XMSG_LOG_SEND_FILE, 0, 0, 0, nullptr, "f.txt"));
    ASSERT_TRUE(WaitFor([&] { return asker->Count() == 1; }));
    EXPECT_EQ(asker->History()[0].id, XMSG_LOG_SEND_FILE);
    EXPECT_EQ(asker->History()[0].param1, -1);
}

TEST_F(XLogClientTest, crash_text_goes_to_the_first_free_crash_file)
{
    const std::string file = dir / "SDK_Log.log";
    Start(file, 2);
    dir.write("SDK_Log.log.crash_0.txt", "older crash");
    XB_Log("a.cpp", 1, 6, "T", "", "", "", "before the crash");
    ASSERT_TRUE(WaitForUserLines(2));
    StdoutCapture capture;
    EXPECT_EQ(XB_LogSaveCrash(nullptr, "crash text"), -1);
    const std::string out = capture.Text();
    const std::string crash = TempDir::read(dir / "SDK_Log.log.crash_1.txt");
    EXPECT_NE(crash.find("before the crash"), std::string::npos);
    EXPECT_EQ(crash.substr(crash.size() - 10), "crash text");
    EXPECT_NE(out.find("CRASH: SendFile failed[" + file + ".crash_0.txt]"), std::string::npos) << out;
    EXPECT_NE(out.find("New Crash Info["), std::string::npos);
    XB_Log("a.cpp", 1, 6, "T", "", "", "", "after the crash");
    ASSERT_TRUE(WaitForUserLines(3));
    EXPECT_NE(TempDir::read(file).find("after the crash"), std::string::npos);
}

TEST_F(XLogClientTest, without_a_client_sends_fail_quietly)
{
    EXPECT_EQ(XB_LogSaveCrash(nullptr, "x"), -1);
    EXPECT_EQ(XB_LogSetUserName("u"), EE_OBJ_NOT_EXIST);
    XB_LogSetLevel(2, 4);
    EXPECT_GT(XB_Log("a.cpp", 1, 6, "T", "", "", "", "dropped with its message"), 0);
    EXPECT_EQ(GetLogClientHandle(), 0);
}

TEST_F(XLogClientTest, log_file_path_can_change)
{
    Start(dir / "first.log", 2);
    XB_LogSetFile((dir / "second/next.log").c_str());
    XB_Log("a.cpp", 1, 6, "T", "", "", "", "into the second file");
    ASSERT_TRUE(WaitForUserLines(2));
    EXPECT_NE(TempDir::read(dir / "second/next.log").find("into the second file"), std::string::npos);
}

TEST_F(XLogClientTest, a_queue_of_10000_records_is_dropped_with_a_warning)
{
    HeldWindow window;
    XB_LogInit(&window.record, (dir / "SDK_Log.log").c_str(), "", 0, "", 2, 4);
    XB_Log("a.cpp", 1, 6, "T", "", "", "", "holds the handler");
    ASSERT_TRUE(window.WaitShown());
    StdoutCapture capture;
    for (int i = 0; i < 10000; ++i)
        XB_Log("a.cpp", 2, 6, "T", "", "", "", "queued %d", i);
    const std::string out = capture.Text();
    window.Open();
    const std::size_t warning = out.find("OnMsgCountWarning[XLogClient_");
    ASSERT_NE(warning, std::string::npos) << out.substr(0, 200);
    EXPECT_NE(out.find("][Size:10000]\r\n", warning), std::string::npos) << out.substr(0, 200);
    XB_Log("a.cpp", 3, 6, "T", "", "", "", "after the drop");
    ASSERT_TRUE(
        WaitFor([&] { return TempDir::read(dir / "SDK_Log.log").find("after the drop") != std::string::npos; }));
    const std::string written = TempDir::read(dir / "SDK_Log.log");
    // Only records logged after the drop may follow it. The drop came at the queue's 10,000th
    // message, and a loaded machine may have put a few lines of the SDK's own threads among them,
    // so the last few of the test's records can come after the drop; none from before it.
    int kept = 0;
    for (std::size_t at = written.find("queued "); at != std::string::npos; at = written.find("queued ", at + 7)) {
        EXPECT_GE(std::atoi(written.c_str() + at + 7), 9900) << written.substr(0, 1000);
        ++kept;
    }
    EXPECT_LT(kept, 100) << written.substr(0, 1000);
    XB_LogUnInit();  // the client goes before the window it calls
}

TEST_F(XLogClientTest, the_18th_line_since_a_flush_is_in_the_file_with_the_lines_before_it_when_it_is_shown)
{
    const std::string file = dir / "SDK_Log.log";
    Start(file, 2);
    // A line of priority 6 flushes the file, so the count of lines since a flush starts again.
    XB_Log("a.cpp", 1, 6, "T", "", "", "", "flushed");
    ASSERT_TRUE(WaitForUserLines(2));
    for (int i = 1; i <= 18; ++i)
        XB_Log("a.cpp", 2, 3, "T", "", "", "", "line %d of 18", i);
    ASSERT_TRUE(WaitForUserLines(20));
    const std::string written = TempDir::read(file);
    for (int i = 1; i <= 18; ++i)
        EXPECT_NE(written.find("\"line " + std::to_string(i) + " of 18\""), std::string::npos) << i;
}

// Before, the close wrote the line the stream still held past a limit lowered since it was let
// through, and the process ended by SIGXFSZ.
TEST_F(XLogClientTest, a_line_held_in_the_stream_past_a_limit_lowered_since_is_dropped_at_the_close)
{
    const std::string file = dir / "SDK_Log.log";
    Start(file, 2);
    XB_Log("a.cpp", 1, 6, "T", "", "", "", "flushed");
    ASSERT_TRUE(WaitForUserLines(2));
    const std::string flushed = TempDir::read(file);
    XB_Log("a.cpp", 2, 3, "T", "", "", "", "held in the stream");
    ASSERT_TRUE(WaitForUserLines(3));
    ASSERT_EQ(TempDir::read(file), flushed) << "the line is held in the stream";
    {
        file_size_limit full(flushed.size(), file_size_limit::past_limit::ends_process);
        XB_LogUnInit();
    }
    EXPECT_EQ(TempDir::read(file), flushed);
}

TEST_F(XLogClientTest, lines_that_do_not_fit_on_a_full_disk_leave_no_cut_line_and_the_log_goes_on_after_them)
{
    // Lines one at a time fail at their flush; a held batch larger than the stream's buffer fails
    // inside its write. Either way the lines since the last flush are lost and the file is cut back
    // to its last whole line, so that once there is room again the next line follows a whole one.
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "line by line");
        const std::string file = dir / (batched ? "batched.log" : "lines.log");
        HeldWindow held;
        HeldWindow window;
        window.Open();
        // The client stops before the windows go, also when a check below ends the test early: it
        // may show a line to either until then.
        struct StopFirst {
            HeldWindow& held;
            ~StopFirst()
            {
                held.Open();
                XB_LogUnInit();
                InitLogBuffer();
            }
        } stopFirst{held};
        XB_LogInit(&window.record, file.c_str(), "", 0, "installer", 2, 4);
        XB_LogSetUser(user->GetHandle(), 3);
        const std::size_t seen = UserLines().size();
        XB_Log("a.cpp", 1, 6, "T", "", "", "", "before the disk is full");
        ASSERT_TRUE(WaitForUserLines(seen + 1));
        const std::size_t before = TempDir::read(file).size();
        ASSERT_GT(before, 0U);
        std::size_t logged = seen + 1;
        {
            // A write past the limit would end this process: the client writes only what fits.
            file_size_limit full(before + 500, file_size_limit::past_limit::ends_process);
            if (batched) {
                XB_LogInit(&held.record, file.c_str(), "", 0, "installer", 2, 4);
                XB_Log("a.cpp", 2, 6, "T", "", "", "", "holds the handler");
                ASSERT_TRUE(held.WaitShown());
                for (int i = 0; i < 100; ++i)
                    XB_Log("a.cpp", 3, 3, "T", "", "", "", "batched line %d that does not fit", i);
                held.Open();
                logged += 101;
                ASSERT_TRUE(WaitForUserLines(logged));
                XB_LogInit(&window.record, file.c_str(), "", 0, "installer", 2, 4);
            } else {
                for (int i = 0; i < 10; ++i) {
                    XB_Log("a.cpp", 4, 6, "T", "", "", "", "line %d that does not fit", i);
                    ASSERT_TRUE(WaitForUserLines(++logged));
                }
            }
        }
        XB_Log("a.cpp", 5, 6, "T", "", "", "", "after there is room");
        ASSERT_TRUE(WaitForUserLines(logged + 1));
        const std::string written = TempDir::read(file);
        const std::vector<std::string> records = LogFileRecords(written);
        ASSERT_GE(records.size(), 2U) << written;
        for (const std::string& record : records)
            EXPECT_TRUE(WholeLogRecord(record)) << record;
        EXPECT_NE(records.front().find("before the disk is full"), std::string::npos) << written;
        EXPECT_NE(records.back().find("after there is room"), std::string::npos) << written;
        EXPECT_LE(written.size(), before + 500 + records.back().size() + 8);
    }
}
