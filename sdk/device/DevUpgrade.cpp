#include "device/DevUpgrade.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XTimer.h"
#include "device/NetDevice.h"
#include "device/ProtocolNetIP.h"
#include "json/UlvJson.h"

#include <climits>

namespace ULVR_LIB {

namespace {

constexpr int kBegin = 13007;
constexpr int kTick = XBASIC::XMSG_MANAGER_TICK;
constexpr int kTickMs = 1000;
constexpr int kDataId = 1522;
constexpr int kAckId = 1523;
constexpr int kProgressId = 1524;
constexpr int kResultId = 1527;
constexpr int kProgressRestart = 515;
// "Ret" read with this default stands for a body without one.
constexpr int kRetAbsent = INT_MIN;

int Saturated(std::int64_t value)
{
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int RetOf(const XMSG* msg)
{
    XBASIC::CUlvJson json(msg->GetStr());
    const int ret = json.GetIntOfObjs("Ret", kRetAbsent);
    // A report without a readable "Ret" is the device's failure, never progress.
    return ret == kRetAbsent ? DEV_ERR_REPLY_UNREADABLE : ret;
}

}  // namespace

CDevUpgrade::CDevUpgrade(XHandle user, XHandle device, const char* path)
    : CMSGObject(user, nullptr, "ULVR_LIB::CDevUpgrade::CDevUpgrade", nullptr), m_device(device),
      m_path(path != nullptr ? path : ""), m_lastActivityS(OS::GetTickSeconds())
{
}

CDevUpgrade::~CDevUpgrade()
{
    CloseFile();
}

XHandle StartDevUpgrade(XHandle user, XHandle device, const char* path)
{
    auto* upgrade = new CDevUpgrade(user, device, path);
    const XHandle handle = upgrade->GetHandle();
    // The work starts in the object's own handler, once it is whole.
    XBASIC::SendMsg(handle, XMSG::NewMsg(kBegin));
    return handle;
}

int CDevUpgrade::OnMsg(XMSG* msg)
{
    if (m_ended)
        return CMSGObject::OnMsg(msg);
    switch (msg->id) {
    case kBegin:
        Begin();
        return 0;
    case kTick:
        if (OS::GetTickSeconds() - m_lastActivityS > static_cast<std::uint64_t>(kInactivityS))
            Finish(XBASIC::EE_PENDING_TIMEOUT);
        return 0;
    case UPGRADE_MSG_START_REPLY:
        OnStartReply(msg->param1);
        return 0;
    case kAckId:
        m_lastActivityS = OS::GetTickSeconds();
        if (msg->param1 < 0)
            Finish(msg->param1);
        else if (m_file != nullptr && !SendBlock())
            Finish(UPGRADE_ERR_FILE);
        return 0;
    case kProgressId: {
        const int ret = RetOf(msg);
        if (ret < 0) {
            Finish(ret);
            return 0;
        }
        m_lastActivityS = OS::GetTickSeconds();
        if (ret == kProgressRestart)
            m_finishing = true;
        Report(UPGRADE_STAGE_PROGRESS, ret);
        return 0;
    }
    case kResultId: {
        const int ret = RetOf(msg);
        m_lastActivityS = OS::GetTickSeconds();
        Report(UPGRADE_STAGE_RESULT, ret);
        if (ret < 0)
            Finish(ret);
        else if (m_finishing)
            Report(UPGRADE_STAGE_END, UPGRADE_END_WAIT_RESTART);
        else
            Finish(UPGRADE_END_DONE);
        return 0;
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
        return 0;
    default:
        return CMSGObject::OnMsg(msg);
    }
}

void CDevUpgrade::Begin()
{
    m_timer = XB_SetXTimer(GetHandle(), kTickMs, XMSG::NewMsg(kTick), -1);
    XBASIC::SendMsg(m_device, XMSG::NewMsgFrom(GetHandle(), DEV_MSG_UPGRADE_RECEIVER, 1));
    PostPtlToDevice(m_device, GetHandle(), NewUpgradeStartMsg(), kStartTimeoutMs, 0, UPGRADE_MSG_START_REPLY);
}

void CDevUpgrade::OnStartReply(int result)
{
    if (result < 0) {
        Finish(result);
        return;
    }
    m_sent = 0;
    m_lastPercent = 0;
    m_block = 0;
    m_file = std::fopen(m_path.c_str(), "rb");
    if (m_file != nullptr && fseeko(m_file, 0, SEEK_END) == 0) {
        m_fileSize = ftello(m_file);
        fseeko(m_file, 0, SEEK_SET);
    }
    // A missing or empty file is a failure the caller must hear of, not a silent end.
    if (m_file == nullptr || m_fileSize <= 0) {
        Finish(UPGRADE_ERR_FILE);
        return;
    }
    m_buffer.resize(kBlockSize);
    for (int i = 0; i < kWindow && m_file != nullptr; ++i) {
        if (!SendBlock()) {
            Finish(UPGRADE_ERR_FILE);
            return;
        }
    }
}

bool CDevUpgrade::SendBlock()
{
    const std::size_t n = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
    if (n < m_buffer.size() && std::ferror(m_file)) {
        CloseFile();
        return false;
    }
    auto* block = new CQHDevPTL(kDataId, m_buffer.data(), static_cast<int>(n));
    m_sent += static_cast<std::int64_t>(n);
    const std::int64_t percent = n > 0 ? m_sent * 100 / m_fileSize : 100;
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        Report(UPGRADE_STAGE_SENDING, Saturated(m_sent));
    }
    const bool last = n != m_buffer.size();
    block->SetHeadByte13(last ? 1 : 0);
    block->SetSequence(m_block++);
    PostPtlToDevice(m_device, GetHandle(), block, 0, 0, DEV_MSG_SEND_PTL);
    if (last)
        CloseFile();
    return true;
}

void CDevUpgrade::Report(int stage, int value)
{
    XBASIC::SendMsg(GetUserHandle(),
                    XMSG::NewMsgFrom(GetHandle(), UPGRADE_MSG_REPORT, stage, value, Saturated(m_fileSize)));
}

void CDevUpgrade::Finish(int value)
{
    if (m_ended)
        return;
    m_ended = true;
    Report(UPGRADE_STAGE_END, value);
    Unregister();
    CloseFile();
    DestroySelf();
}

void CDevUpgrade::Unregister()
{
    XB_StopXTimer(m_timer);
    XBASIC::SendMsg(m_device, XMSG::NewMsgFrom(GetHandle(), DEV_MSG_UPGRADE_RECEIVER, -1));
}

void CDevUpgrade::CloseFile()
{
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
}

void CDevUpgrade::OnDestroy(int value)
{
    Unregister();
    CloseFile();
    CMSGObject::OnDestroy(value);
}

}  // namespace ULVR_LIB
