#include "device/DevExportFile.h"

#include "base/HandleCalls.h"
#include "base/XLog.h"
#include "device/CleanLogText.h"
#include "device/DataEncDec.h"
#include "device/NetDevice.h"
#include "device/ProtocolNetIP.h"
#include "platform/sys/files.h"
#include "strings/StrUtils.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace ULVR_LIB {

namespace {

constexpr const char* kExportLogSource = "Server/UlvarSDK/DevExportFile";
constexpr int kPieceId = 3505;
// The most zero bytes the payload cipher adds behind a body; a piece that may be full holds back
// fewer.
constexpr int kCipherPadding = 16;

// How many bytes of the file a piece's body carries. In clear the body is the data and the
// device's NUL. Under the cipher 1 to 16 zero bytes of padding follow, and zero bytes at the end
// of the data cannot be told from the NUL and the padding: the data then has from least to most
// bytes, all of them zero from least on. A body that may hold a full piece may as well hold one
// longer than asked whose bytes past the size asked are zero: the padding hides them alike.
struct SPieceLength {
    int least;
    int most;
};

SPieceLength PieceLength(const char* body, int bodyLength, bool deciphered)
{
    const int plain = std::max(bodyLength - 1, 0);
    // The shortest data the body may carry: without its NUL and padding.
    const int shortest = deciphered && body != nullptr ? UnpaddedLength(body, bodyLength) - 1 : plain;
    // A body that does not end in the NUL and at least one byte of padding is taken as in clear.
    if (shortest >= bodyLength - 1)
        return {plain, plain};
    return {shortest, bodyLength - 2};
}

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
    // What the stream still holds goes with the file: written now, it could pass a file-size limit
    // lowered since it was let through, and end the process.
    sys::close_unwritten(m_file);
    m_file = nullptr;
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
    const SPieceLength length = PieceLength(body, bodyLength, deciphered);
    const int heldZeros = std::exchange(m_heldZeros, 0);
    const int beyondZeros = std::exchange(m_beyondZeros, 0);
    // A piece with a byte of the file shows the file going on past the one before: that one was
    // full at least, and the zero bytes held back from it were the file's.
    if (length.least > 0 && heldZeros > 0) {
        const char zeros[kCipherPadding] = {};
        if (!Append(zeros, heldZeros))
            return;
    }
    if (!Append(body, length.least))
        return;
    if (length.least <= kPieceSize && length.most >= kPieceSize && m_option != kPieceSize) {
        // The piece may be full, may lack its last zero bytes or may be longer than asked by zero
        // bytes, which no body tells apart: it is taken as full, and the next piece, whatever its
        // length, is read as any piece is. Only an empty one (the answer to a read past the end)
        // leaves those zero bytes in doubt, at the file's end.
        m_heldZeros = kPieceSize - length.least;
        m_beyondZeros = length.most - kPieceSize;
        RequestPiece(kPieceSize);
        return;
    }
    // The last piece: a short one, or one longer than asked, whose bytes are all written. An
    // empty one after a full one ends a file of whole pieces: the zero bytes of its own, those held
    // back and those the piece before may have carried past the size asked are all at the end.
    End(result, length.least > 0 ? length.most - length.least : heldZeros + std::max(length.most, beyondZeros));
}

void CDevExportFile::End(int result, int inDoubt)
{
    RequestPiece(0);
    if (!Commit()) {
        Finish(EXPORT_WRITE_FAILED);
        return;
    }
    if (inDoubt > 0)
        XB_Log(kExportLogSource, __LINE__, 4, "SDK_LOG", "", "", "OnPiece",
               "export to [%s]: up to %d zero bytes at the file's end cannot be told from the payload cipher's "
               "padding; the file was written without them\r\n",
               CleanLogText(m_path.c_str(), m_path.size()).c_str(), inDoubt);
    Finish(result);
}

bool CDevExportFile::Append(const char* bytes, int n)
{
    if (n <= 0)
        return true;
    const auto count = static_cast<std::size_t>(n);
    // Under a file-size limit only what fits is written: a write past it would end the process.
    if (m_written + n > m_maxBytes ||
        sys::write_under_size_limit(m_file, static_cast<std::uint64_t>(m_written), bytes, count) != count) {
        RequestPiece(0);
        Finish(EXPORT_WRITE_FAILED);
        return false;
    }
    m_written += n;
    return true;
}

bool CDevExportFile::Commit()
{
    // What was written reaches the disk before the caller hears that the file is whole.
    const bool closed = sys::close_under_size_limit(m_file);
    m_file = nullptr;
    if (!closed || std::rename(m_temp.c_str(), m_path.c_str()) != 0)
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
