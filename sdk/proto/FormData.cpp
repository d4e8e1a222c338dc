/*
 * Produces the parts of a multipart form body as byte streams, without the boundary lines between
 * them. Each part builds its header text when constructed, states its exact size and is then read
 * in pieces as large as the caller's buffer allows. Open comes before reading, as it sets the
 * position back to the start, so a part can be sent again. A file's content is read from disk
 * piece by piece, while a text part is held whole in memory.
 */
#include "proto/FormData.h"

#include "platform/sys/files.h"

#include <cstring>
#include <string>

namespace NSXPTL {

namespace {

const char* OrEmpty(const char* s)
{
    return s != nullptr ? s : "";
}

}  // namespace

// A raw quote would end the quoted name and a line break would start another header, so a"b
// becomes a%22b. Percent signs pass unchanged.
SZString EscapeFormName(const char* name)
{
    std::string out;
    for (const char* p = OrEmpty(name); *p != 0; ++p) {
        if (*p == '"') {
            out += "%22";
        } else if (*p == '\r') {
            out += "%0D";
        } else if (*p == '\n') {
            out += "%0A";
        } else {
            out += *p;
        }
    }
    return SZString(out.c_str());
}

CFormData::CFormData(const char* name, void* userPtr, int userValue, int tag)
    : m_name(OrEmpty(name)), m_userPtr(userPtr), m_userValue(userValue), m_tag(tag)
{
}

int CFormData::Open()
{
    m_produced = 0;
    return 0;
}

int CFormData::Close()
{
    return 0;
}

CFormFileData::CFormFileData(void* userPtr, int userValue, const char* name, const char* fileName, const char* filePath,
                             const char* contentType, int tag)
    : CFormData(name, nullptr, 0, tag), m_fileName(OrEmpty(fileName)), m_filePath(OrEmpty(filePath)),
      m_contentType(OrEmpty(contentType)), m_fileUserPtr(userPtr), m_fileUserValue(userValue)
{
    // The file name overrides the caller's type. The match is case-sensitive and may be anywhere
    // in the name, with .mp4 tested first.
    if (std::strstr(m_fileName.c_str(), ".mp4") != nullptr) {
        m_contentType = "video/mp4";
    } else if (std::strstr(m_fileName.c_str(), ".jpg") != nullptr) {
        m_contentType = "image/jpeg";
    }
    std::string head = "Content-Disposition: form-data; name=\"";
    head += EscapeFormName(name).c_str();
    head += "\"; filename=\"";
    head += EscapeFormName(fileName).c_str();
    head += "\"\r\nContent-Type: ";
    // The type is a header value of its own: a line break in it would start another header.
    head += EscapeFormName(m_contentType.c_str()).c_str();
    head += "\r\n\r\n";
    m_head = head.c_str();
}

CFormFileData::~CFormFileData()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

int CFormFileData::GetTotalSize()
{
    // Once measured, the size is kept and the disk is not asked again; a failure is not kept, so
    // the next call tries anew.
    if (m_totalSize > 0) {
        return m_totalSize;
    }
    std::FILE* file = sys::open_regular_file(m_filePath.c_str());
    if (file == nullptr) {
        return -1;
    }
    auto status = sys::status_of(file);
    std::fclose(file);
    if (!status) {
        return -1;
    }
    // Header, content and the closing line break: a 120-byte header and a 1000-byte file give
    // 1122. The sum is 64-bit so that the limit check below sees the true value before it is
    // narrowed to int.
    std::int64_t total = status->size + static_cast<std::int64_t>(m_head.length()) + 2;
    if (total > 0x7FFFFFFF) {
        return -1;
    }
    m_fileSize = status->size;
    m_totalSize = static_cast<int>(total);
    return m_totalSize;
}

int CFormFileData::Open()
{
    // Releases the file of an earlier, perhaps unfinished, pass before a new one starts.
    Close();
    int total = GetTotalSize();
    if (total < 0) {
        return -1;
    }
    m_file = sys::open_regular_file(m_filePath.c_str());
    if (m_file == nullptr) {
        return -1;
    }
    // Counts down from the size already declared, so a file that has grown since is sent only up
    // to that length.
    m_fileLeft = m_fileSize;
    m_headDone = 0;
    m_state = kHead;
    return total;
}

// With a 100-byte header, a 10-byte file and a 64-byte buffer, successive calls return 64, 46 (36
// of header and 10 of file), 2 and then 0 for the end.
int CFormFileData::Read(char* buffer, int size)
{
    // Two bytes are the minimum because the closing line break is never split between calls.
    if (buffer == nullptr || size < 2) {
        return m_state == kIdle ? 0 : -1;
    }
    int n = 0;
    if (m_state == kHead) {
        int left = static_cast<int>(m_head.length()) - m_headDone;
        int take = left < size ? left : size;
        std::memcpy(buffer, m_head.c_str() + m_headDone, static_cast<std::size_t>(take));
        m_headDone += take;
        n = take;
        if (m_headDone < static_cast<int>(m_head.length())) {
            return n;
        }
        m_state = kFile;
    }
    if (m_state == kFile) {
        if (m_file == nullptr) {
            return -1;
        }
        std::int64_t room = size - n;
        std::size_t want = static_cast<std::size_t>(room < m_fileLeft ? room : m_fileLeft);
        if (want > 0) {
            std::size_t got = std::fread(buffer + n, 1, want, m_file);
            if (got == 0) {
                // The file is shorter than the length declared for it: the body cannot be completed.
                return -1;
            }
            m_fileLeft -= static_cast<std::int64_t>(got);
            return n + static_cast<int>(got);
        }
        // Nothing was wanted although content is left: the header filled the buffer exactly. n is
        // above 0 here, so the caller does not take it for the end.
        if (m_fileLeft > 0) {
            return n;
        }
        m_state = kClosing;
    }
    if (m_state == kClosing) {
        // Happens only when an empty file's header left less than two bytes free; the line break
        // then goes out with the next call.
        if (size - n < 2) {
            return n;
        }
        std::memcpy(buffer + n, "\r\n", 2);
        n += 2;
        m_state = kIdle;
    }
    return n;
}

int CFormFileData::Close()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    // A Read after this returns 0, the end, rather than an error.
    m_state = kIdle;
    return 0;
}

CFormStringData::CFormStringData(void* userPtr, int userValue, const char* name, const char* text, int tag)
    : CFormData(name, userPtr, userValue, tag)
{
    std::string value;
    for (const char* p = OrEmpty(text); *p != 0; ++p) {
        // Line breaks are dropped from the value, not escaped as in names: a, CR, LF, b is sent as
        // ab.
        if (*p != '\r' && *p != '\n') {
            value += *p;
        }
    }
    std::string part = "Content-Disposition: form-data; name=\"";
    part += EscapeFormName(name).c_str();
    part += "\"\r\n\r\n";
    part += value;
    part += "\r\n";
    m_text = part.c_str();
}

int CFormStringData::GetTotalSize()
{
    m_totalSize = static_cast<int>(m_text.length());
    return m_totalSize;
}

int CFormStringData::Open()
{
    m_produced = 0;
    return GetTotalSize();
}

int CFormStringData::Read(char* buffer, int size)
{
    int left = static_cast<int>(m_text.length()) - m_produced;
    // Tested before the buffer, so a finished part answers 0 even to a null buffer.
    if (left <= 0) {
        return 0;
    }
    if (buffer == nullptr || size <= 0) {
        return -1;
    }
    // A text longer than the buffer goes out over several calls.
    int take = left < size ? left : size;
    std::memcpy(buffer, m_text.c_str() + m_produced, static_cast<std::size_t>(take));
    m_produced += take;
    return take;
}

}  // namespace NSXPTL
