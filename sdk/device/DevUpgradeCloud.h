// The firmware upgrade of a logged-in device from its own cloud service: asks the device to fetch
// and install a version (NETIP 2002), follows its progress (2006) and reports it to its user as
// message 13011 {stage, value, 0}. A failure or 300 s without progress ends it with stage 6; a
// stop (20016) ends it without a report. It destroys itself when it ends.
//
// Threads: StartDevUpgradeCloud from any thread; everything else runs in the object's handler.
#pragma once

#include "base/MSGObject.h"
#include "include/UlvarSDK.h"

#include <cstdint>

namespace ULVR_LIB {

// Messages and stages of the cloud upgrade.
enum : int {
    CLOUD_UPGRADE_MSG_REPORT = ULVR_MSG_CLOUD_UPGRADE,
    CLOUD_UPGRADE_MSG_START_REPLY = 12315,
    CLOUD_UPGRADE_MSG_STOP_REPLY = 12316,
    CLOUD_UPGRADE_MSG_STOP = 20016,
    CLOUD_UPGRADE_STAGE_PROGRESS = 4,
    CLOUD_UPGRADE_STAGE_END = 6,
};

// The caller's record as it is copied: version name, version date, firmware length.
struct SCloudUpgradeInfo {
    char versionName[128];
    char versionDate[12];
    std::int32_t length;
};
static_assert(sizeof(SCloudUpgradeInfo) == 144, "the cloud upgrade record is 144 bytes");

class CDevUpgradeCloud : public XBASIC::CMSGObject {
public:
    static constexpr int kRequestTimeoutMs = 60000;
    static constexpr int kInactivityS = 300;

    CDevUpgradeCloud(XHandle user, XHandle device, const SCloudUpgradeInfo& info);

    int OnMsg(XMSG* msg) override;
    void OnDestroy(int value) override;

private:
    void Begin();
    void PostRequest(int first, int replyId);
    void Fail(int value);
    void End();
    void Unregister();

    XHandle m_device;
    SCloudUpgradeInfo m_info;
    std::uint64_t m_lastActivityS = 0;
    bool m_ended = false;
    int m_timer = 0;
};

// Creates the cloud upgrade of the device with a copy of info; its reports go to user. Its handle.
XHandle StartDevUpgradeCloud(XHandle user, XHandle device, const SCloudUpgradeInfo& info);

}  // namespace ULVR_LIB
