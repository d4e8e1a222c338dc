#include "device/SendFileToDev.h"

#include "base/HandleCalls.h"
#include "device/NetDevice.h"
#include "device/QHDevPTL.h"

#include <climits>

namespace ULVR_LIB {

namespace {

constexpr int kBlockId = 3502;
constexpr int kAckId = 3503;
constexpr int kFileError = -99995;

}  // namespace

CSendFileToDev::CSendFileToDev(XHandle user, XHandle device, const char* path)
    : CDevFileTransfer(user, device, path, DEV_MSG_FILE_SEND_RECEIVER, "ULVR_LIB::CSendFileToDev::CSendFileToDev")
{
}

XHandle CSendFileToDev::Create(XHandle user, XHandle device, const char* path)
{
    return (new CSendFileToDev(user, device, path))->Start();
}

bool CSendFileToDev::OnTransferMsg(XMSG* msg)
{
    switch (msg->id) {
    case kAckId:
        OnAck(msg->param1);
        return true;
    case DEV_MSG_SEND_PTL:
        // A block came back undelivered: the device object is gone.
        if (msg->param1 < 0)
            Finish(msg->param1);
        return true;
    default:
        return false;
    }
}

void CSendFileToDev::Begin()
{
    m_file = std::fopen(m_path.c_str(), "rb");
    if (m_file != nullptr && fseeko(m_file, 0, SEEK_END) == 0) {
        m_fileSize = ftello(m_file);
        fseeko(m_file, 0, SEEK_SET);
    }
    // A file that cannot be sent is the caller's failure to hear of, never a silent end.
    if (m_file == nullptr || m_fileSize <= 0 || m_fileSize > INT_MAX) {
        m_fileSize = 0;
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
    Touch();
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
        Report(SEND_FILE_STAGE_SENDING, static_cast<int>(m_sent));
    }
    const bool last = n < m_block.size();
    auto* block = new CQHDevPTL(kBlockId, m_block.data(), static_cast<int>(n));
    block->SetHeadByte13(last ? 1 : 0);
    block->SetSequence(m_blocksSent++);
    PostPtlToDevice(m_device, GetHandle(), block, 0, 0, DEV_MSG_SEND_PTL);
    if (last)
        CloseFile();
    return true;
}

void CSendFileToDev::Report(int stage, int value)
{
    XBASIC::SendMsg(GetUserHandle(),
                    XMSG::NewMsgFrom(GetHandle(), SEND_FILE_MSG_REPORT, stage, value, static_cast<int>(m_fileSize)));
}

void CSendFileToDev::ReportEnd(int result)
{
    Report(SEND_FILE_STAGE_END, result);
}

}  // namespace ULVR_LIB
