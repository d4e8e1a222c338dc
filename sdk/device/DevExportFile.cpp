#include "device/DevExportFile.h"

#include "base/HandleCalls.h"
#include "device/NetDevice.h"
#include "device/ProtocolNetIP.h"
#include "strings/StrUtils.h"

#include <cstdio>

namespace ULVR_LIB {

namespace {

constexpr int kPieceId = 3505;
// The most zero bytes the payload cipher adds behind a body.
constexpr int kCipherPadding = 16;

}  // namespace

CDevExportFile::CDevExportFile(XHandle user, XHandle device, const char* path, int option, std::int64_t maxBytes)
    : CDevFileTransfer(user, device, path, DEV_MSG_EXPORT_RECEIVER, "ULVR_LIB::CDevExportFile::CDevExportFile"),
      m_option(option), m_maxBytes(maxBytes)
{
}

CDevExportFile::~CDevExportFile()
{
    Discard();
}

void CDevExportFile::Discard()
{
    CloseFile();
    if (!m_temp.empty())
        std::remove(m_temp.c_str());
    m_temp.clear();
}

XHandle CDevExportFile::Create(XHandle user, XHandle device, const char* path, int option, std::int64_t maxBytes)
{
    return (new CDevExportFile(user, device, path, option, maxBytes))->Start();
}

bool CDevExportFile::OnTransferMsg(XMSG* msg)
{
    switch (msg->id) {
    case kPieceId:
        OnPiece(msg->param1, msg->pData, msg->param2, msg->param3 != 0);
        return true;
    case DEV_MSG_STATE:
        // The exchange lives on its link: a new one knows nothing of it.
        if (msg->param1 == DEV_STATE_DISCONNECTED)
            Finish(XBASIC::EE_DISCONNECTED);
        return true;
    case EXPORT_MSG_READ_REPLY:
        // The request came back undelivered: the device object is gone. Answers of a live device
        // (the pieces come as 3505) carry nothing more.
        if (msg->param1 == XBASIC::EE_OBJ_NOT_EXIST)
            Finish(msg->param1);
        return true;
    default:
        return false;
    }
}

void CDevExportFile::Begin()
{
    // A name of its own beside the target, so that two exports to one path never share a file.
    char suffix[12] = {0};
    OS::RandomStr(suffix, 8);
    m_temp = m_path + "." + suffix + ".part";
    m_file = std::fopen(m_temp.c_str(), "wb");
    // A file that cannot be written is the caller's failure to hear of at once.
    if (m_file == nullptr) {
        m_temp.clear();
        Finish(EXPORT_WRITE_FAILED);
        return;
    }
    RequestPiece(kPieceSize);
}

void CDevExportFile::RequestPiece(int size)
{
    PostPtlToDevice(m_device, GetHandle(), NewFileReadMsg(size), kRequestTimeoutMs, 0, EXPORT_MSG_READ_REPLY);
}

void CDevExportFile::OnPiece(int result, const char* body, int bodyLength, bool deciphered)
{
    Touch();
    if (m_file == nullptr)
        return;
    // A refused read carries the device's error text, never a piece of the file.
    if (result < 0) {
        RequestPiece(0);
        Finish(result);
        return;
    }
    int n = bodyLength - 1;
    if (n <= 0 || body == nullptr) {
        Finish(EXPORT_WRITE_FAILED);
        return;
    }
    const bool full = n >= kPieceSize;
    if (full) {
        n = kPieceSize;
    } else if (deciphered) {
        // Behind the data came the device's NUL and the cipher's padding of 1 to 16 zero bytes.
        const int least = n > kCipherPadding ? n - kCipherPadding : 0;
        while (n > least && body[n - 1] == '\0')
            --n;
    }
    if (m_written + n > m_maxBytes) {
        RequestPiece(0);
        Finish(EXPORT_WRITE_FAILED);
        return;
    }
    if (std::fwrite(body, 1, static_cast<std::size_t>(n), m_file) != static_cast<std::size_t>(n)) {
        Finish(EXPORT_WRITE_FAILED);
        return;
    }
    m_written += n;
    if (full && m_option != kPieceSize) {
        RequestPiece(kPieceSize);
        return;
    }
    RequestPiece(0);
    Finish(Commit() ? result : EXPORT_WRITE_FAILED);
}

bool CDevExportFile::Commit()
{
    // What was written reaches the disk before the caller hears that the file is whole.
    const bool flushed = std::fflush(m_file) == 0;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!flushed || !closed || std::rename(m_temp.c_str(), m_path.c_str()) != 0)
        return false;
    m_temp.clear();
    return true;
}

void CDevExportFile::ReportEnd(int result)
{
    // What a failed export wrote is gone before the caller hears of the end.
    Discard();
    XBASIC::SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), EXPORT_MSG_RESULT, result));
}

}  // namespace ULVR_LIB
