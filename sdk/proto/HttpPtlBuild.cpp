/*
 * Builds an HTTP-style message: setters collect the start line, headers, queries and body in the
 * object, and ToString turns them into one block of bytes. The header and query setters go through
 * the same pair functions, which refuse line breaks and report -1. ToString first makes the start
 * line, then lets PackBodyHeaders compress the body and settle Content-Type and Content-Length,
 * and only then measures and copies, because that step can still change headers and body.
 * FillResponse carries protocol, compression choice and CSeq from a request to its answer. The
 * progress functions turn byte counts into messages for a stored receiver.
 */
#include "base/Compress.h"
#include "base/XMSG.h"
#include "proto/FormData.h"
#include "proto/HttpPtl.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace NSXPTL {

namespace {

// PackBodyHeaders uses this text bare in the Content-Type header, with "--" in front before each
// form part, and with "--" on both sides after the last one. The three must stay in step or the
// peer cannot split the body.
const char kBoundary[] = "---------------------------30179124054131";

// A CR or LF inside a name or value would end its line early and turn the rest into another header
// line, so the setters test their text with this. Null counts as having none, since several
// setters accept null.
bool HasLineBreak(const char* s)
{
    return s != nullptr && std::strpbrk(s, "\r\n") != nullptr;
}

// Letter case is ignored, as HTTP asks for header names. The query list is searched the same way,
// so setting "ID" replaces a query named "id". With duplicates the first one is found.
HttpPairList::iterator FindPair(HttpPairList& list, const char* name)
{
    // Names never hold a NUL: one of another length is no match.
    const std::size_t length = std::strlen(name);
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->name.length() == length && strcasecmp(it->name.c_str(), name) == 0) {
            return it;
        }
    }
    return list.end();
}

// Built in place: a pair copied into the list would allocate both strings twice.
void AppendPair(HttpPairList& list, const char* name, const char* value)
{
    list.emplace_back();
    list.back().name = name;
    list.back().value = value;
}

// An int as "%d" writes it.
struct SDecimal {
    // The longest int text, "-2147483648", has 11 characters. to_chars may fill 11 of the 12 bytes
    // and returns the end of the digits, where the closing zero goes.
    explicit SDecimal(int value) { *std::to_chars(text, text + sizeof(text) - 1, value).ptr = 0; }
    char text[12];
};

}  // namespace

int CHttpPtl::SetMethod(const char* word)
{
    // Spaces separate the fields of the start line, so one inside the method would shift the path
    // into the wrong field. A null word is allowed and clears the method.
    if (HasLineBreak(word) || (word != nullptr && std::strchr(word, ' ') != nullptr)) {
        return -1;
    }
    m_method = word != nullptr ? word : "";
    return 0;
}

int CHttpPtl::SetUrl(const char* path, const char* host, int port)
{
    // Both texts are checked before either is stored, so a refused call leaves the path, host and
    // port as they were. A null path clears the old one, while a null host keeps it.
    if (HasLineBreak(path) || HasLineBreak(host)) {
        return -1;
    }
    m_path = path != nullptr ? path : "";
    return SetHost(host, port);
}

int CHttpPtl::SetHost(const char* host, int port)
{
    if (HasLineBreak(host)) {
        return -1;
    }
    // Zero or a negative port means "keep the current one". The port is stored even without a
    // host, and a later call with a host then uses it for the Host header.
    if (port > 0) {
        m_port = port;
    }
    if (host != nullptr && *host != 0) {
        m_host = host;
        SetHeadFormat(0, "Host", "%s:%d", host, m_port);
    }
    return 0;
}

// Sets, replaces or deletes: a null value removes the first pair of that name, and removing a name
// that is not there still returns 0. Further pairs of the same name, put there by AddPair, are not
// touched.
int CHttpPtl::SetPair(HttpPairList& list, const char* name, const char* value)
{
    if (name == nullptr || HasLineBreak(name) || HasLineBreak(value)) {
        return -1;
    }
    auto it = FindPair(list, name);
    if (value == nullptr) {
        if (it != list.end()) {
            list.erase(it);
        }
        return 0;
    }
    if (it != list.end()) {
        // The pair is changed where it stands, so it keeps its place in the output and the
        // spelling of its name from the first call.
        it->value = value;
    } else {
        AppendPair(list, name, value);
    }
    return 0;
}

// Unlike SetPair this keeps earlier pairs of the same name, for headers that may occur several
// times. There is nothing to delete here, so a null value is an error.
int CHttpPtl::AddPair(HttpPairList& list, const char* name, const char* value)
{
    if (name == nullptr || value == nullptr || HasLineBreak(name) || HasLineBreak(value)) {
        return -1;
    }
    AppendPair(list, name, value);
    return 0;
}

int CHttpPtl::SetPairInt(HttpPairList& list, const char* name, int value)
{
    return SetPair(list, name, SDecimal(value).text);
}

int CHttpPtl::SetPairFloat(HttpPairList& list, const char* name, double value)
{
    char text[64];
    // "%f" writes six decimals, so 1.5 is sent as "1.500000".
    std::snprintf(text, sizeof(text), "%f", value);
    return SetPair(list, name, text);
}

int CHttpPtl::AddPairInt(HttpPairList& list, const char* name, int value)
{
    return AddPair(list, name, SDecimal(value).text);
}

int CHttpPtl::AddPairFloat(HttpPairList& list, const char* name, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return AddPair(list, name, text);
}

int CHttpPtl::ClearPairs(HttpPairList& list)
{
    list.clear();
    return 0;
}

int CHttpPtl::SetPairFormatted(HttpPairList& list, bool add, const char* name, int size, const char* format,
                               va_list args)
{
    // The size includes the closing zero: with 10 at most 9 characters are kept, and longer text
    // is cut without an error. Zero or less selects 256, which SetHost relies on for its Host
    // header.
    std::string text(static_cast<std::size_t>(size > 0 ? size : 256), '\0');
    std::vsnprintf(&text[0], text.size(), format != nullptr ? format : "", args);
    return add ? AddPair(list, name, text.c_str()) : SetPair(list, name, text.c_str());
}

int CHttpPtl::SetHead(const char* name, const char* value)
{
    return SetPair(Heads(), name, value);
}

int CHttpPtl::SetHeadInt(const char* name, int value)
{
    return SetPairInt(Heads(), name, value);
}

int CHttpPtl::SetHeadFloat(const char* name, double value)
{
    return SetPairFloat(Heads(), name, value);
}

int CHttpPtl::SetHeadFormat(int size, const char* name, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = SetPairFormatted(Heads(), false, name, size, format, args);
    va_end(args);
    return r;
}

int CHttpPtl::AddHead(const char* name, const char* value)
{
    return AddPair(Heads(), name, value);
}

int CHttpPtl::AddHeadInt(const char* name, int value)
{
    return AddPairInt(Heads(), name, value);
}

int CHttpPtl::AddHeadFloat(const char* name, double value)
{
    return AddPairFloat(Heads(), name, value);
}

int CHttpPtl::AddHeadFormat(int size, const char* name, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = SetPairFormatted(Heads(), true, name, size, format, args);
    va_end(args);
    return r;
}

int CHttpPtl::SetQuery(const char* name, const char* value)
{
    return SetPair(m_queries, name, value);
}

int CHttpPtl::SetQueryInt(const char* name, int value)
{
    return SetPairInt(m_queries, name, value);
}

int CHttpPtl::SetQueryFloat(const char* name, double value)
{
    return SetPairFloat(m_queries, name, value);
}

int CHttpPtl::SetQueryFormat(int size, const char* name, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = SetPairFormatted(m_queries, false, name, size, format, args);
    va_end(args);
    return r;
}

int CHttpPtl::SetContent(const char* text)
{
    m_content.SetData(text != nullptr ? text : "", text != nullptr ? static_cast<int>(std::strlen(text)) : 0, 1);
    m_contentInFrame = 0;
    return 0;
}

int CHttpPtl::SetBinaryContent(const char* bytes, int length)
{
    // Empty input is no error, but it does not clear anything either: content set earlier stays in
    // place.
    if (bytes == nullptr || length <= 0) {
        return 0;
    }
    SetHead("Content-Type", "application/octet-stream");
    m_rawContent.SetData(bytes, length, 1);
    m_contentLength = length;
    return 0;
}

int CHttpPtl::SetCompress(int mode)
{
    m_compress = mode;
    return 0;
}

int CHttpPtl::AddFormFile(void* userPtr, int userValue, const char* name, const char* fileName, const char* filePath,
                          const char* contentType, int tag)
{
    auto* part = new CFormFileData(userPtr, userValue, name, fileName, filePath, contentType, tag);
    // A file that cannot be read now would give a body shorter than the length declared for it.
    if (part->GetTotalSize() < 0) {
        delete part;
        return -1;
    }
    m_formData.push_back(part);
    return 0;
}

int CHttpPtl::AddFormString(void* userPtr, int userValue, const char* name, const char* text, int tag)
{
    m_formData.push_back(new CFormStringData(userPtr, userValue, name, text, tag));
    return 0;
}

int CHttpPtl::SetResponse(int status, const char* reason)
{
    m_status = status;
    m_reason = reason != nullptr ? reason : "";
    m_msgType = HTTP_MSG_RESPONSE;
    // Accept-Encoding is something a request says about its sender, so it is dropped when the
    // object becomes a response. The null value makes SetPair delete the header.
    if (*GetHead("Accept-Encoding", "") != 0) {
        SetHead("Accept-Encoding", nullptr);
    }
    return 0;
}

// Runs on the request and fills the response passed in. Name and version are taken over so that
// PackStartLine answers in the request's own protocol, and CSeq is echoed so that the peer can
// match the answer to its request.
CHttpPtl* CHttpPtl::FillResponse(CHttpPtl* response, int status, const char* reason)
{
    response->SetResponse(status, reason);
    response->m_protocolVersion = m_protocolVersion.c_str();
    response->m_protocolName = m_protocolName.c_str();
    response->m_kind = m_kind;
    response->m_compress = GetAcceptEncoding();
    const char* cseq = GetHead("CSeq", "");
    if (*cseq != 0) {
        response->SetHead("CSeq", cseq);
    }
    return response;
}

CHttpPtl* CHttpPtl::CreateResponse(int status, const char* reason)
{
    return FillResponse(new CHttpPtl(), status, reason);
}

void CHttpPtl::SetProtocol(const char* name, const char* version)
{
    m_protocolName = name != nullptr ? name : "";
    m_protocolVersion = version != nullptr ? version : "";
}

void CHttpPtl::PackStartLine(SZString& out)
{
    // For a response the first source that is set wins: protocol name with version, then the
    // version token, then plain HTTP/1.1. Name "HTTP", version "1.0", status 404 and reason "Not
    // Found" give "HTTP/1.0 404 Not Found". The line is cut at 511 characters, but the line break
    // is appended afterwards and so is never lost.
    if (m_msgType == HTTP_MSG_RESPONSE) {
        const char* reason = m_reason.length() != 0 ? m_reason.c_str() : "OK";
        char line[512];
        if (m_protocolName.length() != 0 && m_protocolVersion.length() != 0) {
            std::snprintf(line, sizeof(line), "%s/%s %d %s", m_protocolName.c_str(), m_protocolVersion.c_str(),
                          m_status, reason);
        } else if (m_versionToken.length() != 0) {
            std::snprintf(line, sizeof(line), "%s %d %s", m_versionToken.c_str(), m_status, reason);
        } else {
            std::snprintf(line, sizeof(line), "HTTP/1.1 %d %s", m_status, reason);
        }
        out.append(line);
    } else {
        if (m_method.length() != 0) {
            out.append(m_method.c_str());
            out.append(" ");
        }
        if (m_path.length() != 0) {
            out.append(m_path.c_str());
            // The space that ends the target comes after the queries when there are some. Path
            // "/a" with x=1 and y=2 gives "/a?x=1&y=2 ", and without queries "/a ".
            if (m_queries.empty()) {
                out.append(" ");
            }
        }
        if (!m_queries.empty()) {
            out.append("?");
            bool first = true;
            for (const SHttpPair& pair : m_queries) {
                if (!first) {
                    out.append("&");
                }
                first = false;
                out.append(pair.name.c_str());
                out.append("=");
                out.append(pair.value.c_str());
            }
            out.append(" ");
        }
        if (m_method.length() != 0) {
            out.append(m_versionToken.c_str());
        }
    }
    out.append("\r\n");
}

void CHttpPtl::PackBodyHeaders()
{
    int contentSize = ContentSize();
    // Bodies of 256 bytes or less go out as they are. A compressed result lands in m_rawContent,
    // which is preferred over the content text both below and in ToString.
    if (m_compress != HTTP_COMPRESS_NONE && contentSize > 256) {
        int r = m_compress == HTTP_COMPRESS_ZLIB ? XBASIC::ZCompress(ContentData(), contentSize, m_rawContent)
                                                 : XBASIC::GZCompress(ContentData(), contentSize, m_rawContent);
        if (r > 0) {
            m_contentLength = m_rawContent.Size();
            if (FindPair(Heads(), "Content-Encoding") == Heads().end()) {
                SetHead("Content-Encoding", "gzip");
            }
        }
    } else if (m_compress != HTTP_COMPRESS_NONE || *GetHead("Content-Encoding", "") != 0) {
        // The body is not compressed here, so a leftover Content-Encoding header would make the
        // peer try to unpack plain data.
        SetHead("Content-Encoding", nullptr);
    }
    char number[24];
    if (!m_formData.empty()) {
        m_boundaryBegin = (std::string("--") + kBoundary + "\r\n").c_str();
        m_boundaryEnd = (std::string("--") + kBoundary + "--\r\n").c_str();
        SetHead("Content-Type", (std::string("multipart/form-data; boundary=") + kBoundary).c_str());
        // Each part costs its own size plus one opening boundary line, and the closing line is
        // counted once: parts of 100 and 50 bytes give 150 plus two opening lines and one closing
        // line. The sum is 64-bit because several large files together can pass the int range.
        std::int64_t total = static_cast<std::int64_t>(m_boundaryEnd.length());
        for (CFormData* part : m_formData) {
            int size = part->GetTotalSize();
            total += static_cast<std::int64_t>(m_boundaryBegin.length()) + (size > 0 ? size : 0);
        }
        std::snprintf(number, sizeof(number), "%lld", static_cast<long long>(total));
        SetHead("Content-Length", number);
    } else if (m_rawContent.Size() > 0) {
        SetHeadInt("Content-Length", m_rawContent.Size());
        if (FindPair(Heads(), "Content-Type") == Heads().end()) {
            SetHead("Content-Type", "application/octet-stream");
        }
    } else if (contentSize > 0) {
        // The body that goes out is the content text: its own length is what the peer must read.
        m_contentLength = contentSize;
        SetHeadInt("Content-Length", contentSize);
        if (FindPair(Heads(), "Content-Type") == Heads().end()) {
            SetHead("Content-Type", "text/html");
        }
    } else if (GetHeadInt("Content-Length", -1) < 0 || *GetHead("Content-Length", "") == 0) {
        SetHead("Content-Length", "0");
    }
}

const char* CHttpPtl::ToString(int* length)
{
    Clear();
    SZString startLine;
    PackStartLine(startLine);
    // Must come before the measuring below, since it adds and removes headers and may replace the
    // body.
    PackBodyHeaders();
    // Measured first, then written into one block of the exact size.
    std::size_t headSize = startLine.length() + 2;
    // Names and values never hold a NUL: their lengths are those of their texts.
    for (const SHttpPair& pair : Heads()) {
        // The four extra bytes are ": " and the line break. "Expires" with "60" takes 7 + 2 + 2 +
        // 2 = 13 bytes. This sum has to match the put calls below exactly, or the copy runs past
        // the block.
        headSize += pair.name.length() + 2 + pair.value.length() + 2;
    }
    const char* body = ContentData();
    std::size_t bodySize = static_cast<std::size_t>(ContentSize());
    // Raw or compressed bytes take precedence over the content text. Form parts are counted in
    // Content-Length but are not copied into this block.
    if (m_rawContent.Size() > 0) {
        body = m_rawContent.Data();
        bodySize = static_cast<std::size_t>(m_rawContent.Size());
    }
    const std::size_t total = headSize + bodySize;
    // The spare bytes hold the closing zero, which is not part of the reported length.
    char* block = new char[total + 4];
    char* out = block;
    auto put = [&out](const char* text, std::size_t n) {
        std::memcpy(out, text, n);
        out += n;
    };
    put(startLine.c_str(), startLine.length());
    for (const SHttpPair& pair : Heads()) {
        put(pair.name.c_str(), pair.name.length());
        put(": ", 2);
        put(pair.value.c_str(), pair.value.length());
        put("\r\n", 2);
    }
    put("\r\n", 2);
    if (bodySize > 0) {
        put(body, bodySize);
    }
    *out = 0;
    SetPacked(block, static_cast<int>(total), 1);
    return CXPtl::GetString(length);
}

void CHttpPtl::SetProgressReceiver(const XBASIC::SMsgReceiver& receiver, int msgId, int param, int begin, int end)
{
    m_progressReceiver = receiver;
    m_progressMsgId = msgId;
    m_progressParam = param;
    m_progressBegin = begin;
    m_progressEnd = end;
}

// Maps the bytes done onto the range from begin to end: with 10 to 90, one quarter done gives 10 +
// 80 / 4 = 30. Nothing is sent without a receiver or before the first byte.
void CHttpPtl::ReportProgress(std::int64_t done, std::int64_t total)
{
    if (done <= 0 || total <= 0 || (m_progressReceiver.handle == 0 && m_progressReceiver.window == nullptr)) {
        return;
    }
    // 64-bit: the product passes 32 bits from about 21 MB on.
    std::int64_t p = m_progressBegin + static_cast<std::int64_t>(m_progressEnd - m_progressBegin) * done / total;
    // Only 1 to 99 are sent from here, and a value equal to the last one is skipped, so many small
    // blocks do not flood the receiver. The final value comes from ReportProgressEnd.
    if (p < 1 || p > 99 || p == m_lastProgress) {
        return;
    }
    m_lastProgress = static_cast<int>(p);
    XMSG* msg = XMSG::NewMsg(m_progressMsgId, static_cast<int>(p), 0, 0, nullptr, nullptr, nullptr, m_progressParam);
    // Our own reference keeps the message alive until Send has returned.
    msg->AddRef();
    m_progressReceiver.Send(msg);
    msg->Release();
}

// Zero or more reports the end of the range, whatever the exact value. A negative value is passed
// on unchanged, so the receiver can tell failure from progress.
void CHttpPtl::ReportProgressEnd(int value)
{
    if (m_progressReceiver.handle == 0 && m_progressReceiver.window == nullptr) {
        return;
    }
    XMSG* msg = XMSG::NewMsg(m_progressMsgId, value >= 0 ? m_progressEnd : value, 0, 0, nullptr, nullptr, nullptr,
                             m_progressParam);
    msg->AddRef();
    m_progressReceiver.Send(msg);
    msg->Release();
}

}  // namespace NSXPTL
