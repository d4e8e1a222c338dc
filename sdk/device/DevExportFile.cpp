#include "device/DevExportFile.h"

#include "base/HandleCalls.h"
#include "device/NetDevice.h"
#include "device/ProtocolNetIP.h"
#include "strings/StrUtils.h"

#include <cstdio>

namespace ULVR_LIB {

namespace {

constexpr int kPieceId = 3505;

}  // namespace

CDevExportFile::CDevExportFile(XHandle user, XHandle device, const char* path, int option)
    : CDevFileTransfer(user, device, path, DEV_MSG_EXPORT_RECEIVER, "ULVR_LIB::CDevExportFile::CDevExportFile"),
      m_option(option)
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

XHandle CDevExportFile::Create(XHandle user, XHandle device, const char* path, int option)
{
    return (new CDevExportFile(user, device, path, option))->Start();
}

bool CDevExportFile::OnTransferMsg(XMSG* msg)
{
    switch (msg->id) {
    case kPieceId:
        OnPiece(msg->param1, msg->pData, msg->param2);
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

void CDevExportFile::OnPiece(int result, const char* body, int bodyLength)
{
    Touch();
    if (m_file == nullptr)
        return;
    const int n = bodyLength - 1;
    if (n <= 0 || body == nullptr ||
        std::fwrite(body, 1, static_cast<std::size_t>(n), m_file) != static_cast<std::size_t>(n)) {
        Finish(EXPORT_WRITE_FAILED);
        return;
    }
    if (n == kPieceSize && m_option != kPieceSize) {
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
