#include "base/FileUtils.h"
#include "base/MD5.h"
#include "base/XLog.h"
#include "platform/sys/files.h"
#include "proto/HttpPtl.h"
#include "strings/StrUtils.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace NSXPTL {

namespace {

// The download file and how many bytes it holds.
struct SDownSink {
    std::FILE* file;
    std::int64_t size;
};

// Under a file-size limit only what fits is written: a write past it would end the process.
bool WriteUnderLimit(SDownSink& sink, const char* data, std::size_t n)
{
    const std::size_t written = sys::write_under_size_limit(sink.file, static_cast<std::uint64_t>(sink.size), data, n);
    sink.size += static_cast<std::int64_t>(written);
    return written == n;
}

int ChunkToFile(void* user, const char* data, int n)
{
    return WriteUnderLimit(*static_cast<SDownSink*>(user), data, static_cast<std::size_t>(n)) ? 0 : -1;
}

// "bytes first-last/total" of a 206 answer: whether it continues at offset (and, when both are
// known, for the same total).
bool RangeStartsAt(const char* contentRange, std::int64_t offset, std::int64_t total)
{
    long long first = -1;
    long long last = -1;
    char rest[32] = {0};
    if (std::sscanf(contentRange, "bytes %lld-%lld/%31s", &first, &last, rest) < 2 || first != offset) {
        return false;
    }
    return total < 0 || rest[0] == '*' || std::strtoll(rest, nullptr, 10) == total;
}

}  // namespace

void CHttpPtl::SetDownFile(const char* path)
{
    CloseDownload(true);
    m_downPath = path != nullptr ? path : "";
    m_recvMode = HTTP_RECV_FILE;
}

void CHttpPtl::RequestResume()
{
    m_resumePending = 1;
    if (m_downTotal > 0) {
        char range[64];
        std::snprintf(range, sizeof(range), "bytes=%" PRId64 "-%" PRId64, m_received, m_downTotal - 1);
        SetHead("Range", range);
    }
}

void CHttpPtl::CloseDownload(bool removeTemp)
{
    if (m_downFile != nullptr) {
        // A file given up takes what the stream still holds with it; one kept gets it only under
        // the file-size limit as it is now (it may have been lowered since those bytes were let
        // through, and a write past it would end the process).
        if (removeTemp)
            sys::close_unwritten(m_downFile);
        else
            sys::close_under_size_limit(m_downFile);
        m_downFile = nullptr;
    }
    if (removeTemp && m_downTemp.length() != 0) {
        std::remove(m_downTemp.c_str());
    }
    // Every message closes its download when it goes: no allocation for a name it never had.
    if (m_downTemp.length() != 0) {
        m_downTemp = "";
    }
}

int CHttpPtl::BeginDownload(const char* data, int n, int head)
{
    OS::MakeDirs(m_downPath.c_str());
    // A name of its own beside the target, so that two downloads to one path never share a file.
    char suffix[12] = {0};
    OS::RandomStr(suffix, 8);
    m_downTemp = (std::string(m_downPath.c_str()) + "." + suffix + ".part").c_str();
    m_downFile = std::fopen(m_downTemp.c_str(), "wb");
    if (m_downFile == nullptr) {
        m_downTemp = "";
        return HTTP_DOWN_FILE_FAILED;
    }
    XB_Log(__FILE__, __LINE__, 3, "SDK_LOG", "", "", "", "Down_File_Begin:[%s][Content-Length:%" PRId64 "]\r\n",
           m_downPath.c_str(), m_downTotal);
    m_downBegun = 1;
    return WriteDownload(data + head, n - head);
}

int CHttpPtl::WriteDownload(const char* data, int n)
{
    if (n <= 0) {
        return HTTP_DOWN_WRITTEN;
    }
    if (m_frame.chunked != 0) {
        std::int64_t before = m_downChunks.Decoded();
        int used = 0;
        SDownSink sink{m_downFile, m_received};
        int r = m_downChunks.Feed(data, n, &used, ChunkToFile, &sink);
        m_received += m_downChunks.Decoded() - before;
        if (r == CChunkDecoder::CHUNK_SINK_FAILED) {
            return HTTP_DOWN_WRITE_FAILED;
        }
        if (r < 0) {
            return HTTP_FRAME_BAD_LENGTH;
        }
        return HTTP_DOWN_WRITTEN;
    }
    // Bytes past the declared length belong to no file: they are not written.
    std::int64_t left = m_downTotal - m_received;
    std::size_t take = static_cast<std::size_t>(left < n ? left : n);
    SDownSink sink{m_downFile, m_received};
    if (take > 0 && !WriteUnderLimit(sink, data, take)) {
        return HTTP_DOWN_WRITE_FAILED;
    }
    m_received += static_cast<std::int64_t>(take);
    ReportProgress(m_received, m_downTotal);
    return HTTP_DOWN_WRITTEN;
}

int CHttpPtl::FinishDownload()
{
    const bool flushed = sys::close_under_size_limit(m_downFile);
    m_downFile = nullptr;
    if (!flushed) {
        CloseDownload(true);
        return HTTP_DOWN_WRITE_FAILED;
    }
    int result = HTTP_DOWN_COMPLETE;
    const char* md5 = GetHead("FileMD5", "");
    char digest[33] = {0};
    if (*md5 != 0 && OS::MD5HexFile(digest, m_downTemp.c_str()) == 0 && std::strcmp(md5, digest) != 0) {
        result = HTTP_DOWN_MD5_MISMATCH;
    } else if (std::rename(m_downTemp.c_str(), m_downPath.c_str()) != 0) {
        result = HTTP_DOWN_WRITE_FAILED;
    } else {
        m_downTemp = "";
    }
    CloseDownload(true);
    XB_Log(__FILE__, __LINE__, 4, "SDK_LOG", "", "", "", "Down_File_Complete[%" PRId64 "_%s]\n", m_received,
           m_downPath.c_str());
    if (result == HTTP_DOWN_COMPLETE) {
        ReportProgressEnd(0);
    }
    return result;
}

int CHttpPtl::ParseDownload(const char* data, int n, int* headLength, int* bodyLength)
{
    *headLength = 0;
    *bodyLength = 0;
    if (m_downResult != 0) {
        return m_downResult;
    }
    int r = HTTP_DOWN_WRITTEN;
    if (m_downBegun == 0) {
        KeepChunksInFrame(false);
        m_frame.maxBody = 0x7FFFFFFF;
        int f = CheckHttpMessage(m_frame, data, n, headLength, bodyLength);
        if (f <= 0 || *headLength <= 0) {
            return f;
        }
        m_headLength = *headLength;
        m_contentLength = *bodyLength;
        m_downTotal = m_frame.chunked != 0 ? -1 : (m_frame.declared > 0 ? m_frame.declared : 0);
        if (m_downHeadParsed == 0) {
            m_downHeadParsed = 1;
            m_headText.SetValueLen(data, m_headLength);
            ParseStartLine();
            ParseHeads();
        }
        // An error page is no part of the file asked for.
        if (m_status < 200 || m_status > 299) {
            return m_downResult = HTTP_DOWN_BAD_STATUS;
        }
        if (n <= m_headLength && m_downTotal != 0) {
            return HTTP_DOWN_HEAD_ONLY;
        }
        m_downChunks.SetMaxBody(0x7FFFFFFF);
        m_downChunks.Reset();
        r = BeginDownload(data, n, m_headLength);
        if (r == HTTP_DOWN_FILE_FAILED) {
            return r;
        }
    } else if (m_resumePending != 0) {
        SHttpFrameState head;
        head.maxBody = 0x7FFFFFFF;
        int f = CheckHttpMessage(head, data, n, headLength, bodyLength);
        if (f == HTTP_FRAME_NEED_HEAD) {
            // Not a byte of a half-received answer head may reach the file.
            return HTTP_DOWN_HEAD_ONLY;
        }
        const char* blank = static_cast<const char*>(std::memchr(data, ' ', static_cast<std::size_t>(n)));
        int status = blank != nullptr ? OS::StrToInt(blank) : 0;
        XB_Log(__FILE__, __LINE__, 4, "SDK_LOG", "", "", "", "Reconnect result: %d", status);
        const char* value = nullptr;
        int valueLength = 0;
        FindHeadValue(data, *headLength, "Content-Range", &value, &valueLength);
        std::string contentRange(value, static_cast<std::size_t>(valueLength));
        if (f < 0 || status != 206 || head.chunked != 0 ||
            !RangeStartsAt(contentRange.c_str(), m_received, m_downTotal)) {
            return HTTP_DOWN_NOT_RESUMED;
        }
        m_resumePending = 0;
        r = WriteDownload(data + *headLength, n - *headLength);
    } else {
        r = WriteDownload(data, n);
    }
    if (r < 0) {
        CloseDownload(true);
        return m_downResult = r;
    }
    bool complete = m_frame.chunked != 0 ? m_downChunks.Done() : m_received == m_downTotal;
    if (m_downBegun != 0 && complete) {
        return m_downResult = FinishDownload();
    }
    return r;
}

}  // namespace NSXPTL
