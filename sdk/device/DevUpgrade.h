// The firmware upgrade of a logged-in device from a local file: asks the device to start, streams
// the file in blocks with four in flight, follows the device's progress and its restart, and
// reports every stage to its user as message 13006 {stage, value, file size}. It ends and frees
// itself in every outcome, after reporting stage 6 with 100 or a negative code.
//
// Threads: StartDevUpgrade from any thread; everything else runs in the object's handler.
#pragma once

#include "device/DevFileSender.h"
#include "include/UlvarSDK.h"

namespace ULVR_LIB {

// Messages and stages of the upgrade.
enum : int {
    UPGRADE_MSG_REPORT = ULVR_MSG_UPGRADE,
    UPGRADE_MSG_START_REPLY = 12310,
    UPGRADE_STAGE_SENDING = CDevFileSender::kStageSending,
    UPGRADE_STAGE_PROGRESS = 4,
    UPGRADE_STAGE_RESULT = 5,
    UPGRADE_STAGE_END = 6,
    UPGRADE_END_WAIT_RESTART = 1,
    UPGRADE_END_RESTARTING = 50,
    UPGRADE_END_DONE = 100,
    // The firmware file is missing, empty or unreadable.
    UPGRADE_ERR_FILE = CDevFileSender::kFileError,
};

class CDevUpgrade : public CDevFileSender {
public:
    static constexpr int kStartTimeoutMs = 60000;

    CDevUpgrade(XHandle user, XHandle device, const char* path);

    using CDevFileTransfer::Start;

private:
    void Begin() override;
    bool OnTransferMsg(XMSG* msg) override;
    void ReportEnd(int result) override;
    void OnStartReply(int result);

    bool m_finishing = false;
};

// Creates the upgrade of the device with the file; its reports go to user. The upgrade's handle.
XHandle StartDevUpgrade(XHandle user, XHandle device, const char* path);

// The "Ret" of a device's upgrade report. A report without a readable one is the device's failure
// (DEV_ERR_REPLY_UNREADABLE), never progress. Any thread.
int UpgradeReportRet(const XMSG* msg);

}  // namespace ULVR_LIB
