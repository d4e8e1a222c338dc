#include "device/DevFileTransfer.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XTimer.h"

namespace ULVR_LIB {

namespace {

constexpr int kBegin = 13011;
constexpr int kTick = XBASIC::XMSG_MANAGER_TICK;
constexpr int kTickMs = 1000;

}  // namespace

CDevFileTransfer::CDevFileTransfer(XHandle user, XHandle device, const char* path, int receiverMsg,
                                   const char* typeName)
    : CMSGObject(user, nullptr, typeName, nullptr), m_device(device), m_path(path != nullptr ? path : ""),
      m_receiverMsg(receiverMsg), m_lastActivityS(OS::GetTickSeconds())
{
}

CDevFileTransfer::~CDevFileTransfer()
{
    CloseFile();
}

XHandle CDevFileTransfer::Start()
{
    const XHandle handle = GetHandle();
    XBASIC::SendMsg(handle, XMSG::NewMsg(kBegin));
    return handle;
}

int CDevFileTransfer::OnMsg(XMSG* msg)
{
    if (m_ended)
        return CMSGObject::OnMsg(msg);
    switch (msg->id) {
    case kBegin:
        m_timer = XB_SetXTimer(GetHandle(), kTickMs, XMSG::NewMsg(kTick), -1);
        XBASIC::SendMsg(m_device, XMSG::NewMsgFrom(GetHandle(), m_receiverMsg, 1));
        Begin();
        return 0;
    case kTick:
        if (OS::GetTickSeconds() - m_lastActivityS > static_cast<std::uint64_t>(kInactivityS))
            Finish(XBASIC::EE_PENDING_TIMEOUT);
        return 0;
    default:
        return OnTransferMsg(msg) ? 0 : CMSGObject::OnMsg(msg);
    }
}

void CDevFileTransfer::Touch()
{
    m_lastActivityS = OS::GetTickSeconds();
}

void CDevFileTransfer::CloseFile()
{
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
}

void CDevFileTransfer::Finish(int result)
{
    if (m_ended)
        return;
    m_ended = true;
    ReportEnd(result);
    Unregister();
    DestroySelf();
}

void CDevFileTransfer::Unregister()
{
    XB_StopXTimer(m_timer);
    CloseFile();
    XBASIC::SendMsg(m_device, XMSG::NewMsgFrom(GetHandle(), m_receiverMsg, -1));
}

void CDevFileTransfer::OnDestroy(int value)
{
    if (!m_ended)
        Unregister();
    CMSGObject::OnDestroy(value);
}

}  // namespace ULVR_LIB
