#include "media/MediaFile.h"

#include "base/FileUtils.h"
#include "platform/sys/files.h"
#include "strings/StrUtils.h"

#include <cstring>
#include <new>
#include <string>

namespace FILE_LIB {

CMediaFile::CMediaFile(const char* name) : m_name(name ? name : "")
{
    OS::MakeDirs(m_name.c_str());
}

CMediaFile::~CMediaFile()
{
    if (m_file)
        std::fclose(m_file);
}

int CMediaFile::Open()
{
    if (m_file)
        Close();
    m_written = 0;
    m_file = OS::FOpenNative(m_name.c_str(), "wb+");
    if (!m_file)
        return MEDIA_FILE_OPEN_FAILED;
    // Unbuffered: each write is checked against the file-size limit as it is at that moment, so
    // that the count holds what reached the file and the close has nothing left to write past a
    // limit lowered meanwhile (which would end the process).
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    return 0;
}

int CMediaFile::Open(const char* name)
{
    m_name = name ? name : "";
    return Open();
}

int CMediaFile::Close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_written = 0;
    return 0;
}

int CMediaFile::WriteFrame(const NSXPTL::FRAME_INFO* frame)
{
    if (!frame || !frame->frame)
        return MEDIA_FILE_WRITE_FAILED;
    return WriteData(reinterpret_cast<const char*>(frame->frame), frame->frameLength);
}

int CMediaFile::WriteData(const char* data, int length)
{
    int sum = 0;
    if (m_file && data && length > 0) {
        while (sum < length) {
            // Under a file-size limit only what fits is written: a write past it would end the process.
            const std::size_t wrote = sys::write_under_size_limit(m_file, static_cast<std::uint64_t>(m_written + sum),
                                                                  data + sum, static_cast<std::size_t>(length - sum));
            if (wrote == 0)
                break;
            sum += static_cast<int>(wrote);
        }
    }
    if (sum > 0)
        m_written += sum;
    return sum == length ? 0 : MEDIA_FILE_WRITE_FAILED;
}

CMediaFile* CreateMediaFile(const char* name, const char* type)
{
    std::printf("CreateMediaFile:%s\r\n", name ? name : "(null)");
    std::fflush(stdout);
    if (type && std::strlen(type) >= 4 && !OS::StrEndWithNoCase(type, "H264"))
        return new (std::nothrow) CMediaFile(name);
    if (!name)
        return new (std::nothrow) CMediaFile(nullptr);
    if (std::strlen(name) >= 4 && OS::StrEndWithNoCase(name, ".mp4"))
        return nullptr;
    if (!std::strchr(name, '.')) {
        // Composed at its full length: a fixed buffer would cut or overrun a long path.
        const std::string composed = std::string(name) + ".H264";
        return new (std::nothrow) CMediaFile(composed.c_str());
    }
    return new (std::nothrow) CMediaFile(name);
}

}  // namespace FILE_LIB
