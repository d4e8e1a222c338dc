#include "device/DevFileSender.h"

#include "base/HandleCalls.h"
#include "device/NetDevice.h"
#include "device/QHDevPTL.h"

#include <climits>

namespace ULVR_LIB {

namespace {

int Saturated(std::int64_t value)
{
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

CDevFileSender::CDevFileSender(XHandle user, XHandle device, const char* path, int receiverMsg, int blockMsg,
                               int reportMsg, const char* typeName)
    : CDevFileTransfer(user, device, path, receiverMsg, typeName), m_blockMsg(blockMsg), m_reportMsg(reportMsg)
{
}

bool CDevFileSender::SendFirstBlocks()
{
    m_sent = 0;
    m_percent = 0;
    m_blocksSent = 0;
    m_file = std::fopen(m_path.c_str(), "rb");
    if (m_file != nullptr && fseeko(m_file, 0, SEEK_END) == 0) {
        m_fileSize = ftello(m_file);
        fseeko(m_file, 0, SEEK_SET);
    }
    if (m_file == nullptr || m_fileSize <= 0) {
        m_fileSize = 0;
        return false;
    }
    m_buffer.resize(kBlockSize);
    for (int i = 0; i < kWindow && m_file != nullptr; ++i) {
        if (!SendBlock())
            return false;
    }
    return true;
}

bool CDevFileSender::SendBlock()
{
    const std::size_t n = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
    if (n < m_buffer.size() && std::ferror(m_file)) {
        CloseFile();
        return false;
    }
    m_sent += static_cast<std::int64_t>(n);
    const std::int64_t percent = m_sent * 100 / m_fileSize;
    if (percent != m_percent) {
        m_percent = percent;
        Report(kStageSending, Saturated(m_sent));
    }
    const bool last = n < m_buffer.size();
    auto* block = new CQHDevPTL(m_blockMsg, m_buffer.data(), static_cast<int>(n));
    block->SetHeadByte13(last ? 1 : 0);
    block->SetSequence(m_blocksSent++);
    PostPtlToDevice(m_device, GetHandle(), block, 0, 0, DEV_MSG_SEND_PTL);
    if (last)
        CloseFile();
    return true;
}

void CDevFileSender::Report(int stage, int value)
{
    XBASIC::SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), m_reportMsg, stage, value, Saturated(m_fileSize)));
}

}  // namespace ULVR_LIB
