/*
 * Runs the life of a transfer with a device around the steps its subclass supplies. The start is
 * posted as a message, so registering and the first step run in the object's handler; messages not
 * handled here go on to the subclass. Finishing and early destruction both lead to the same
 * unregistering.
 */
#include "device/DevFileTransfer.h"

#include "base/TickClock.h"
#include "device/DevReceiverJob.h"

namespace ULVR_LIB {

namespace {

constexpr int kBegin = 13011;
constexpr int kTick = XBASIC::XMSG_MANAGER_TICK;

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
    return PostJobBegin(GetHandle(), kBegin);
}

int CDevFileTransfer::OnMsg(XMSG* msg)
{
    if (m_ended)
        return CMSGObject::OnMsg(msg);
    switch (msg->id) {
    case kBegin:
        m_timer = BeginDeviceJob(GetHandle(), m_device, m_receiverMsg, kTick);
        Begin();
        return 0;
    case kTick:
        // After construction only Touch moves this time, so a subclass must call it on progress; a
        // gap of exactly 300 s passes, 301 ends the transfer.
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
    // Set before ReportEnd, so that a Finish from inside the report returns at once and OnDestroy
    // does not unregister again.
    m_ended = true;
    ReportEnd(result);
    Unregister();
    DestroySelf();
}

void CDevFileTransfer::Unregister()
{
    CloseFile();
    EndDeviceJob(GetHandle(), m_device, m_receiverMsg, m_timer);
}

void CDevFileTransfer::OnDestroy(int value)
{
    if (!m_ended)
        Unregister();
    CMSGObject::OnDestroy(value);
}

}  // namespace ULVR_LIB
