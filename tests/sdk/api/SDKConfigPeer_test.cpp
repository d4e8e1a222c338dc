/*
 * Checks that applying the settings decides a log server's rights afresh: a right granted earlier
 * survives only where the settings name it. The rights and the log state outlive a test, so the
 * teardown resets both, while the runtime is still there.
 */
#include "api/SDKConfig.h"

#include "../base/RuntimeScope.h"
#include "../base/TempDir.h"
#include "app/XLogClient.h"
#include "app/XSIPWorker.h"
#include "base/XLog.h"

#include <gtest/gtest.h>

namespace {

class SDKConfigPeerTest : public testing::Test {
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
        SetXSIPPeerRights(SXSIPPeerRights{});
    }
    sdktest::RuntimeScope runtime{2};
    TempDir dir;
};

}  // namespace

TEST_F(SDKConfigPeerTest, a_log_server_gets_rights_only_from_the_settings)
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
        // Both rights start granted, so a false afterwards shows that ApplySettings withdrew the
        // right. The PeerTimeSync row, for one, must keep the first and lose the second, and the
        // row without a file must lose both.
        SetXSIPPeerRights(SXSIPPeerRights{true, true});
        const std::string path = dir / "SDKConfig.ini";
        std::remove(path.c_str());
        if (c.settings != nullptr)
            dir.write("SDKConfig.ini", c.settings);
        ULVR_LIB::ApplySettings(path.c_str(), (dir / "SDK_Log.log").c_str(), 0);
        EXPECT_EQ(GetXSIPPeerRights().timeSync, c.timeSync) << (c.settings ? c.settings : "none");
        EXPECT_EQ(GetXSIPPeerRights().backupConfig, c.backupConfig) << (c.settings ? c.settings : "none");
        XB_LogUnInit();
        XBASIC::InitLogBuffer();
    }
}
