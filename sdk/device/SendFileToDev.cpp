#include "device/SendFileToDev.h"

#include "base/HandleCalls.h"
#include "device/NetDevice.h"

namespace ULVR_LIB {

namespace {

constexpr int kBlockId = 3502;
constexpr int kSendFileAckId = 3503;

}  // namespace

CSendFileToDev::CSendFileToDev(XHandle user, XHandle device, const char* path)
    : CDevFileSender(user, device, path, DEV_MSG_FILE_SEND_RECEIVER, kBlockId, SEND_FILE_MSG_REPORT,
                     "ULVR_LIB::CSendFileToDev::CSendFileToDev")
{
}

XHandle CSendFileToDev::Create(XHandle user, XHandle device, const char* path)
{
    return (new CSendFileToDev(user, device, path))->Start();
}

bool CSendFileToDev::OnTransferMsg(XMSG* msg)
{
    switch (msg->id) {
    case kSendFileAckId:
        OnAck(msg->param1);
        return true;
    case DEV_MSG_SEND_BLOCK:
        // A block came back undelivered: the device object is gone.
        if (msg->param1 < 0)
            Finish(msg->param1);
        return true;
    case DEV_MSG_STATE:
        // The blocks travel on the link: a new one knows nothing of the transfer.
        if (msg->param1 == DEV_STATE_DISCONNECTED)
            Finish(XBASIC::EE_DISCONNECTED);
        return true;
    default:
        return false;
    }
}

void CSendFileToDev::Begin()
{
    // A file that cannot be sent is the caller's failure to hear of, never a silent end.
    if (!SendFirstBlocks())
        Finish(kFileError);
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
        if (!SendBlock())
            Finish(kFileError);
        return;
    }
    // Every block is out and the last one answered: the file has arrived.
    if (m_blocksAcked >= m_blocksSent)
        Finish(SEND_FILE_DONE);
}

void CSendFileToDev::ReportEnd(int result)
{
    Report(SEND_FILE_STAGE_END, result);
}

}  // namespace ULVR_LIB
