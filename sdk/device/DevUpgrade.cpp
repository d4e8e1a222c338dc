/*
 * Runs the upgrade as a chain of messages: the start reply releases the first blocks,
 * acknowledgements release further ones, and the device's progress and result reports follow.
 * Report only informs the user, while Finish ends the transfer. The one state kept here,
 * m_finishing, decides whether a good result or a lost connection ends the upgrade or leaves it
 * waiting for the next login.
 */
#include "device/DevUpgrade.h"

#include "base/HandleCalls.h"
#include "device/NetDevice.h"
#include "device/ProtocolNetIP.h"
#include "json/UlvJson.h"

#include <climits>

namespace ULVR_LIB {

namespace {

constexpr int kDataId = 1522;
constexpr int kAckId = 1523;
constexpr int kProgressId = 1524;
constexpr int kResultId = 1527;
constexpr int kProgressRestart = 515;
}  // namespace

CDevUpgrade::CDevUpgrade(XHandle user, XHandle device, const char* path)
    : CDevFileSender(user, device, path, DEV_MSG_UPGRADE_RECEIVER, kDataId, UPGRADE_MSG_REPORT,
                     "ULVR_LIB::CDevUpgrade::CDevUpgrade")
{
}

int UpgradeReportRet(const XMSG* msg)
{
    // "Ret" read with this default stands for a body without one.
    constexpr int kRetAbsent = INT_MIN;
    XBASIC::CUlvJson json(msg->GetStr());
    // 0 and -1 are possible answers, so absence needs a default of its own; with 0 a body without
    // "Ret" would pass as progress.
    const int ret = json.GetIntOfObjs("Ret", kRetAbsent);
    return ret == kRetAbsent ? DEV_ERR_REPLY_UNREADABLE : ret;
}

XHandle StartDevUpgrade(XHandle user, XHandle device, const char* path)
{
    return (new CDevUpgrade(user, device, path))->Start();
}

bool CDevUpgrade::OnTransferMsg(XMSG* msg)
{
    switch (msg->id) {
    case UPGRADE_MSG_START_REPLY:
        OnStartReply(msg->param1);
        return true;
    case kAckId:
        Touch();
        if (msg->param1 < 0)
            Finish(msg->param1);
        else if (m_file != nullptr && !SendBlock())
            Finish(UPGRADE_ERR_FILE);
        return true;
    case kProgressId: {
        const int ret = UpgradeReportRet(msg);
        if (ret < 0) {
            Finish(ret);
            return true;
        }
        Touch();
        // From here on a lost connection is expected: a disconnect is reported as 50 and a good
        // result as 1, and neither ends the upgrade.
        if (ret == kProgressRestart)
            m_finishing = true;
        Report(UPGRADE_STAGE_PROGRESS, ret);
        return true;
    }
    case kResultId: {
        const int ret = UpgradeReportRet(msg);
        Touch();
        // The user gets the raw value before any end: a result of -3 gives stage 5 with -3, then
        // Finish(-3).
        Report(UPGRADE_STAGE_RESULT, ret);
        if (ret < 0)
            Finish(ret);
        else if (m_finishing)
            Report(UPGRADE_STAGE_END, UPGRADE_END_WAIT_RESTART);
        else
            Finish(UPGRADE_END_DONE);
        return true;
    }
    case DEV_MSG_STATE:
        if (msg->param1 == DEV_STATE_DISCONNECTED) {
            if (m_finishing)
                Report(UPGRADE_STAGE_END, UPGRADE_END_RESTARTING);
            else
                Finish(XBASIC::EE_DISCONNECTED);
        } else if (msg->param1 == DEV_STATE_LOGGED_IN) {
            Finish(UPGRADE_END_DONE);
        }
        return true;
    default:
        return false;
    }
}

void CDevUpgrade::Begin()
{
    PostPtlToDevice(m_device, GetHandle(), NewUpgradeStartMsg(), kStartTimeoutMs, 0, UPGRADE_MSG_START_REPLY);
}

void CDevUpgrade::OnStartReply(int result)
{
    if (result < 0) {
        Finish(result);
        return;
    }
    // A missing or empty file is a failure the caller must hear of, not a silent end.
    if (!SendFirstBlocks())
        Finish(UPGRADE_ERR_FILE);
}

void CDevUpgrade::ReportEnd(int result)
{
    // The values 1 and 50 also go out under stage 6, but without Finish, so a listener must read
    // the value to know whether the upgrade is over.
    Report(UPGRADE_STAGE_END, result);
}

}  // namespace ULVR_LIB
