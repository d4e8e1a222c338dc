#include "device/DevExportFile.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XTimer.h"
#include "device/NetDevice.h"
#include "device/ProtocolNetIP.h"

namespace ULVR_LIB {

namespace {

constexpr int kBegin = 15002;
constexpr int kTick = XBASIC::XMSG_MANAGER_TICK;
constexpr int kTickMs = 1000;
constexpr int kPieceId = 3505;

}  // namespace

CDevExportFile::CDevExportFile(XHandle user, XHandle device, const char* path, int option)
    : CMSGObject(user, nullptr, "ULVR_LIB::CDevExportFile::CDevExportFile", nullptr), m_device(device),
      m_path(path != nullptr ? path : ""), m_option(option), m_lastActivityS(OS::GetTickSeconds())
{
}

CDevExportFile::~CDevExportFile()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

XHandle StartDevExportFile(XHandle user, XHandle device, const char* path, int option)
{
    auto* transfer = new CDevExportFile(user, device, path, option);
    const XHandle handle = transfer->GetHandle();
    XBASIC::SendMsg(handle, XMSG::NewMsg(kBegin));
    return handle;
}

int CDevExportFile::OnMsg(XMSG* msg)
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
    case kPieceId:
        OnPiece(msg->param1, static_cast<const char*>(msg->pData), msg->param2);
        return 0;
    case EXPORT_MSG_READ_REPLY:
        // The request came back undelivered: the device object is gone. Answers of a live device
        // (the pieces come as 3505) carry nothing more.
        if (msg->param1 == XBASIC::EE_OBJ_NOT_EXIST)
            Finish(msg->param1);
        return 0;
    default:
        return CMSGObject::OnMsg(msg);
    }
}

void CDevExportFile::Begin()
{
    m_file = std::fopen(m_path.c_str(), "wb+");
    m_timer = XB_SetXTimer(GetHandle(), kTickMs, XMSG::NewMsg(kTick), -1);
    // A file that cannot be written is the caller's failure to hear of at once.
    if (m_file == nullptr) {
        Finish(EXPORT_WRITE_FAILED);
        return;
    }
    XBASIC::SendMsg(m_device, XMSG::NewMsgFrom(GetHandle(), DEV_MSG_EXPORT_RECEIVER, 1));
    RequestPiece(kPieceSize);
}

void CDevExportFile::RequestPiece(int size)
{
    PostPtlToDevice(m_device, GetHandle(), NewFileReadMsg(size), kRequestTimeoutMs, 0, EXPORT_MSG_READ_REPLY);
}

void CDevExportFile::OnPiece(int result, const char* body, int bodyLength)
{
    m_lastActivityS = OS::GetTickSeconds();
    if (m_file == nullptr)
        return;
    const int n = bodyLength - 1;
    if (n <= 0 || body == nullptr || std::fwrite(body, 1, static_cast<std::size_t>(n), m_file) == 0) {
        Finish(EXPORT_WRITE_FAILED);
        return;
    }
    if (n == kPieceSize && m_option != kPieceSize) {
        RequestPiece(kPieceSize);
        return;
    }
    RequestPiece(0);
    // What was written reaches the disk before the caller hears that the file is whole.
    if (std::fflush(m_file) != 0) {
        Finish(EXPORT_WRITE_FAILED);
        return;
    }
    Finish(result);
}

void CDevExportFile::Finish(int result)
{
    if (m_ended)
        return;
    m_ended = true;
    XBASIC::SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), EXPORT_MSG_RESULT, result));
    Unregister();
    DestroySelf();
}

void CDevExportFile::Unregister()
{
    if (m_timer != 0) {
        if (XMSG* timer = XB_KillXTimer(m_timer))
            timer->Release();
        m_timer = 0;
    }
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    XBASIC::SendMsg(m_device, XMSG::NewMsgFrom(GetHandle(), DEV_MSG_EXPORT_RECEIVER, -1));
}

void CDevExportFile::OnDestroy(int value)
{
    if (!m_ended)
        Unregister();
    CMSGObject::OnDestroy(value);
}

}  // namespace ULVR_LIB
