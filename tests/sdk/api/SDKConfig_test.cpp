/*
 * Checks what ApplySettings makes of a settings file, or of a level argument when there is none:
 * log outputs and level, log client, crash handler and a log server's rights. This state outlives
 * a test, so the fixture stops the log and restores its level, and the tests that change the crash
 * handler or the rights put those back themselves.
 */
#include "api/SDKConfig.h"

#include "../base/RuntimeScope.h"
#include "../base/TempDir.h"
#include "app/XLogClient.h"
#include "app/XSIPWorker.h"
#include "base/XLog.h"
#include "base/CrashReport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

class SDKConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
        XBASIC::InitLogBuffer();
        XBASIC::RegisterLogClient();
    }
    void TearDown() override
    {
        XB_LogUnInit();
        XBASIC::InitLogBuffer();
        XB_LogSetLevel(0, 4);
    }
    // Members are destroyed after TearDown, in reverse order: the log stops while runtime and
    // folder still exist, and the folder goes before the runtime.
    sdktest::RuntimeScope runtime{2};
    TempDir dir;
};

}  // namespace

TEST_F(SDKConfigTest, without_settings_logging_goes_to_the_console_only)
{
    // No file was written, so the level argument decides: at 5, level 4 is filtered and 5 passes.
    ULVR_LIB::ApplySettings((dir / "SDKConfig.ini").c_str(), (dir / "SDK_Log.log").c_str(), 5);
    EXPECT_EQ(XBASIC::GetLogFlags(), 1);
    EXPECT_EQ(XBASIC::IsLogLevelFiltered(4), 1);
    EXPECT_EQ(XBASIC::IsLogLevelFiltered(5), 0);
    EXPECT_NE(XBASIC::GetLogClientHandle(), 0);
}

TEST_F(SDKConfigTest, without_settings_and_without_level_nothing_starts)
{
    ULVR_LIB::ApplySettings((dir / "SDKConfig.ini").c_str(), (dir / "SDK_Log.log").c_str(), 0);
    EXPECT_EQ(XBASIC::GetLogClientHandle(), 0);
    EXPECT_EQ(XBASIC::GetLogFlags(), 0);
}

TEST_F(SDKConfigTest, settings_table)
{
    const struct {
        const char* settings;
        int flags;
        int level;
    } cases[] = {
        {R"({"Log":{"FileEnbale":1,"UIEnbale":1,"LogLevel":3}})", 3, 3},
        {R"({"Log":{"NetEnbale":1,"ServerIP":"127.0.0.1","Port":12345}})", 4, 5},
        {R"({"Log":{"NetEnbale":1,"ServerIP":"","Port":12345}})", 0, 5},
        {R"({"Log":{"NetEnbale":1,"ServerIP":"127.0.0.1","Port":0}})", 0, 5},
        {R"({"Log":{"FileEnbale":1,"UIEnbale":1,"LogLevel":0}})", 0, 0},
        {R"({})", 0, 5},
        {R"(not json)", 0, 5},
    };
    // The rows follow one another without stopping the log, so the expected flags, 3, then 4, then
    // 0, also show that a new file replaces the former outputs.
    for (const auto& c : cases) {
        const std::string path = dir.write("SDKConfig.ini", c.settings);
        ULVR_LIB::ApplySettings(path.c_str(), (dir / "SDK_Log.log").c_str(), 0);
        EXPECT_EQ(XBASIC::GetLogFlags(), c.flags) << c.settings;
        // The probe is the level just below the expected one: a row of 3 wants 2 filtered, while a
        // row of 0 wants -1 to pass.
        EXPECT_EQ(XBASIC::IsLogLevelFiltered(c.level - 1), c.level > 0 ? 1 : 0) << c.settings;
        EXPECT_NE(XBASIC::GetLogClientHandle(), 0) << c.settings;
    }
}

TEST_F(SDKConfigTest, the_crash_report_is_on_only_when_the_settings_ask_for_it)
{
    // The row that turns the handler on comes first, so the next one must find it removed again.
    for (const auto& c : {std::pair<const char*, bool>{R"({"CrashReport":1})", true},
                          {R"({"CrashReport":0})", false},
                          {R"({})", false},
                          {R"(not json)", false}}) {
        const std::string path = dir.write("SDKConfig.ini", c.first);
        ULVR_LIB::ApplySettings(path.c_str(), (dir / "SDK_Log.log").c_str(), 0);
        EXPECT_EQ(sys::crash_handler_installed(), c.second) << c.first;
    }
    XB_SetCrashReport(0);
}

TEST_F(SDKConfigTest, a_log_server_gets_rights_only_from_the_settings)
{
    const struct {
        const char* settings;  // null: no settings file
        bool timeSync;
        bool backupConfig;
    } cases[] = {
        {nullptr, false, false},
        {R"({"Log":{"FileEnbale":1}})", false, false},
        {R"({"Log":{"PeerTimeSync":1}})", true, false},
        {R"({"Log":{"PeerBackupConfig":1}})", false, true},
    };
    for (const auto& c : cases) {
        SetXSIPPeerRights(SXSIPPeerRights{true, true});
        const std::string path = dir / "SDKConfig.ini";
        // A row without settings, if placed after another, would otherwise read that row's file.
        std::remove(path.c_str());
        if (c.settings != nullptr)
            dir.write("SDKConfig.ini", c.settings);
        ULVR_LIB::ApplySettings(path.c_str(), (dir / "SDK_Log.log").c_str(), 0);
        EXPECT_EQ(GetXSIPPeerRights().timeSync, c.timeSync) << (c.settings ? c.settings : "none");
        EXPECT_EQ(GetXSIPPeerRights().backupConfig, c.backupConfig) << (c.settings ? c.settings : "none");
        XB_LogUnInit();
        XBASIC::InitLogBuffer();
    }
    SetXSIPPeerRights(SXSIPPeerRights{});
}
