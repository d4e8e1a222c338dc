#include "device/SendFileToDev.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XTimer.h"
#include "device/NetDevice.h"
#include "device/QHDevPTL.h"

#include <climits>

namespace ULVR_LIB {

namespace {

constexpr int kBegin = 13011;
constexpr int kTick = XBASIC::XMSG_MANAGER_TICK;
constexpr int kTickMs = 1000;
constexpr int kBlockId = 3502;
constexpr int kAckId = 3503;
constexpr int kFileError = -99995;

}  // namespace

CSendFileToDev::CSendFileToDev(XHandle user, XHandle device, const char* path)
    : CMSGObject(user, nullptr, "ULVR_LIB::CSendFileToDev::CSendFileToDev", nullptr), m_device(device),
      m_path(path != nullptr ? path : ""), m_lastActivityS(OS::GetTickSeconds())
{
}

CSendFileToDev::~CSendFileToDev()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

XHandle StartSendFileToDev(XHandle user, XHandle device, const char* path)
{
    auto* transfer = new CSendFileToDev(user, device, path);
    const XHandle handle = transfer->GetHandle();
    XBASIC::SendMsg(handle, XMSG::NewMsg(kBegin));
    return handle;
}

int CSendFileToDev::OnMsg(XMSG* msg)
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
    case kAckId:
        OnAck(msg->param1);
        return 0;
    case DEV_MSG_SEND_PTL:
        // A block came back undelivered: the device object is gone.
        if (msg->param1 < 0)
            Finish(msg->param1);
        return 0;
    default:
        return CMSGObject::OnMsg(msg);
    }
}

void CSendFileToDev::Begin()
{
    m_timer = XB_SetXTimer(GetHandle(), kTickMs, XMSG::NewMsg(kTick), -1);
    XBASIC::SendMsg(m_device, XMSG::NewMsgFrom(GetHandle(), DEV_MSG_FILE_SEND_RECEIVER, 1));
    m_file = std::fopen(m_path.c_str(), "rb");
    if (m_file != nullptr && fseeko(m_file, 0, SEEK_END) == 0) {
        m_fileSize = ftello(m_file);
        fseeko(m_file, 0, SEEK_SET);
    }
    // A file that cannot be sent is the caller's failure to hear of, never a silent end.
    if (m_file == nullptr || m_fileSize <= 0 || m_fileSize > INT_MAX) {
        Finish(kFileError);
        return;
    }
    m_block.resize(kBlockSize);
    for (int i = 0; i < kWindow && m_file != nullptr; ++i) {
        if (!SendNext()) {
            Finish(kFileError);
            return;
        }
    }
}

void CSendFileToDev::OnAck(int result)
{
    m_lastActivityS = OS::GetTickSeconds();
    if (result < 0) {
        Finish(result);
        return;
    }
    ++m_blocksAcked;
    if (m_file != nullptr) {
        if (!SendNext())
            Finish(kFileError);
        return;
    }
    // Every block is out and the last one answered: the file has arrived.
    if (m_blocksAcked >= m_blocksSent)
        Finish(SEND_FILE_DONE);
}

bool CSendFileToDev::SendNext()
{
    const std::size_t n = std::fread(m_block.data(), 1, m_block.size(), m_file);
    if (n < m_block.size() && std::ferror(m_file))
        return false;
    m_sent += static_cast<std::int64_t>(n);
    const std::int64_t percent = m_sent * 100 / m_fileSize;
    if (percent != m_percent) {
        m_percent = percent;
        XBASIC::SendMsg(GetUserHandle(),
                        XMSG::NewMsgFrom(GetHandle(), SEND_FILE_MSG_REPORT, SEND_FILE_STAGE_SENDING,
                                         static_cast<int>(m_sent), static_cast<int>(m_fileSize)));
    }
    const bool last = n < m_block.size();
    auto* block = new CQHDevPTL(kBlockId, m_block.data(), static_cast<int>(n));
    block->SetHeadByte13(last ? 1 : 0);
    block->SetSequence(m_blocksSent++);
    PostPtlToDevice(m_device, GetHandle(), block, 0, 0, DEV_MSG_SEND_PTL);
    if (last) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    return true;
}

void CSendFileToDev::Finish(int result)
{
    if (m_ended)
        return;
    m_ended = true;
    XBASIC::SendMsg(GetUserHandle(),
                    XMSG::NewMsgFrom(GetHandle(), SEND_FILE_MSG_REPORT, SEND_FILE_STAGE_END, result,
                                     static_cast<int>(m_fileSize > INT_MAX ? 0 : m_fileSize)));
    Unregister();
    DestroySelf();
}

void CSendFileToDev::Unregister()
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
    XBASIC::SendMsg(m_device, XMSG::NewMsgFrom(GetHandle(), DEV_MSG_FILE_SEND_RECEIVER, -1));
}

void CSendFileToDev::OnDestroy(int value)
{
    if (!m_ended)
        Unregister();
    CMSGObject::OnDestroy(value);
}

}  // namespace ULVR_LIB
