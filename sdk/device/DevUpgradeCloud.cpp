/*
 * Keeps a cloud upgrade under watch while the device does the work: Begin registers for the
 * device's reports and a tick, then posts the start request. Progress of 0 or more is passed on
 * and renews the activity time that the tick checks. Fail reports and then calls End, while a stop
 * message calls End alone. m_ended lets the ending run once and keeps later messages from causing
 * reports.
 */
#include "device/DevUpgradeCloud.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "device/DevReceiverJob.h"
#include "device/DevUpgrade.h"
#include "device/NetDevice.h"
#include "device/ProtocolNetIP.h"

namespace ULVR_LIB {

namespace {

constexpr int kCloudBegin = 13012;
constexpr int kCloudTick = XBASIC::XMSG_MANAGER_TICK;
constexpr int kCloudProgressId = 2006;

}  // namespace

CDevUpgradeCloud::CDevUpgradeCloud(XHandle user, XHandle device, const SCloudUpgradeInfo& info)
    : CMSGObject(user, nullptr, "ULVR_LIB::CDevUpgradeCloud::CDevUpgradeCloud", nullptr), m_device(device),
      m_info(info), m_lastActivityS(OS::GetTickSeconds())
{
    // The caller's texts may fill their fields: they end inside the record, whatever it holds.
    m_info.versionName[sizeof m_info.versionName - 1] = '\0';
    // Index 11 of 12 bytes: a date such as 2024-01-31, ten characters, stays whole, and one that
    // fills the field loses its last character.
    m_info.versionDate[sizeof m_info.versionDate - 1] = '\0';
}

XHandle StartDevUpgradeCloud(XHandle user, XHandle device, const SCloudUpgradeInfo& info)
{
    return PostJobBegin((new CDevUpgradeCloud(user, device, info))->GetHandle(), kCloudBegin);
}

int CDevUpgradeCloud::OnMsg(XMSG* msg)
{
    // Tested before m_ended, so a stop that arrives after the end still gets its reply; End then
    // returns at once.
    if (msg->id == CLOUD_UPGRADE_MSG_STOP) {
        End();
        // Whoever waits for the stop hears that it is done.
        ReplyMsg(msg, 0);
        return 0;
    }
    if (m_ended)
        return CMSGObject::OnMsg(msg);
    switch (msg->id) {
    case kCloudBegin:
        Begin();
        return 0;
    case kCloudTick:
        // Only the constructor and accepted progress set the activity time, not the start reply.
        // The comparison is strict: 300 seconds of silence pass, 301 fail.
        if (OS::GetTickSeconds() - m_lastActivityS > static_cast<std::uint64_t>(kInactivityS))
            Fail(XBASIC::EE_PENDING_TIMEOUT);
        return 0;
    case kCloudProgressId: {
        const int ret = UpgradeReportRet(msg);
        if (ret < 0) {
            Fail(ret);
            return 0;
        }
        m_lastActivityS = OS::GetTickSeconds();
        XBASIC::SendMsg(GetUserHandle(),
                        XMSG::NewMsgFrom(GetHandle(), CLOUD_UPGRADE_MSG_REPORT, CLOUD_UPGRADE_STAGE_PROGRESS, ret, 0));
        return 0;
    }
    case CLOUD_UPGRADE_MSG_START_REPLY:
    case CLOUD_UPGRADE_MSG_STOP_REPLY:
        if (msg->param1 < 0)
            Fail(msg->param1);
        return 0;
    default:
        return CMSGObject::OnMsg(msg);
    }
}

void CDevUpgradeCloud::Begin()
{
    // Registered before the request is posted, so that an early progress report finds its
    // receiver.
    m_timer = BeginDeviceJob(GetHandle(), m_device, DEV_MSG_CLOUD_RECEIVER, kCloudTick);
    PostRequest(1, CLOUD_UPGRADE_MSG_START_REPLY);
}

void CDevUpgradeCloud::PostRequest(int first, int replyId)
{
    PostPtlToDevice(m_device, GetHandle(),
                    NewReqVersionMsg(first, m_info.versionDate, m_info.versionName, m_info.length), kRequestTimeoutMs,
                    0, replyId);
}

void CDevUpgradeCloud::Fail(int value)
{
    if (m_ended)
        return;
    // Sent before End, which destroys the object whose handle the report carries.
    XBASIC::SendMsg(GetUserHandle(),
                    XMSG::NewMsgFrom(GetHandle(), CLOUD_UPGRADE_MSG_REPORT, CLOUD_UPGRADE_STAGE_END, value, 0));
    End();
}

void CDevUpgradeCloud::End()
{
    if (m_ended)
        return;
    // Set first, so that a second End or Fail during the steps below returns without repeating
    // them.
    m_ended = true;
    Unregister();
    // The device is told to stop whatever it still does for this upgrade.
    PostRequest(0, CLOUD_UPGRADE_MSG_STOP_REPLY);
    DestroySelf();
}

void CDevUpgradeCloud::Unregister()
{
    EndDeviceJob(GetHandle(), m_device, DEV_MSG_CLOUD_RECEIVER, m_timer);
}

void CDevUpgradeCloud::OnDestroy(int value)
{
    // Covers a destruction that did not come through End, which would otherwise leave the receiver
    // and timer registered.
    Unregister();
    CMSGObject::OnDestroy(value);
}

}  // namespace ULVR_LIB
