#include "device/DevFileSender.h"

#include "base/HandleCalls.h"
#include "device/NetDevice.h"
#include "device/QHDevPTL.h"
#include "platform/sys/files.h"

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
    // A FIFO would hold the library's thread until a writer comes, a folder reads as a size of
    // its own: only a regular file is sent.
    m_file = sys::open_regular_file(m_path.c_str());
    if (m_file != nullptr && fseeko(m_file, 0, SEEK_END) == 0) {
        m_fileSize = ftello(m_file);
        fseeko(m_file, 0, SEEK_SET);
    }
    if (m_file == nullptr || m_fileSize <= 0) {
        m_fileSize = 0;
        return false;
    }
    // The device takes a window of blocks; the next ones wait at the session, which sends each
    // as soon as an acknowledgement arrives instead of waiting for this object to read it.
    for (int i = 0; i < kWindow + kReadAhead && m_file != nullptr; ++i) {
        if (!SendBlock())
            return false;
    }
    return true;
}

bool CDevFileSender::SendBlock()
{
    // The block is read straight into the packet's buffer, behind the header area that Pack fills.
    auto* bytes = new char[kNetIPHeadLen + kBlockSize + 1];
    const std::size_t n = std::fread(bytes + kNetIPHeadLen, 1, kBlockSize, m_file);
    if (n < static_cast<std::size_t>(kBlockSize) && std::ferror(m_file)) {
        delete[] bytes;
        CloseFile();
        return false;
    }
    // The buffer ends with a NUL like every packet body.
    bytes[kNetIPHeadLen + n] = '\0';
    m_sent += static_cast<std::int64_t>(n);
    const std::int64_t percent = m_sent * 100 / m_fileSize;
    if (percent != m_percent) {
        m_percent = percent;
        Report(kStageSending, Saturated(m_sent));
    }
    const bool last = n < static_cast<std::size_t>(kBlockSize);
    auto* block = new CQHDevPTL(m_blockMsg);
    block->SetData(new XData(bytes, kNetIPHeadLen + static_cast<int>(n), 0));
    block->SetRawBody();
    block->SetHeadByte13(last ? 1 : 0);
    block->SetSequence(m_blocksSent++);
    PostPtlToDevice(m_device, GetHandle(), block, 0, kWindow, DEV_MSG_SEND_BLOCK);
    if (last)
        CloseFile();
    return true;
}

void CDevFileSender::Report(int stage, int value)
{
    XBASIC::SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), m_reportMsg, stage, value, Saturated(m_fileSize)));
}

}  // namespace ULVR_LIB
