// The local media file: a writer that stores frame-stream units exactly as they arrive (no
// container of its own; files named ".H264") and its factory. A writer has no lock: one thread
// at a time drives it.
#pragma once

#include "media/FrameInfo.h"
#include "strings/SZString.h"

#include <cstdint>
#include <cstdio>

namespace FILE_LIB {

// Result codes.
enum : int {
    MEDIA_FILE_OPEN_FAILED = -99998,
    MEDIA_FILE_WRITE_FAILED = -99996,
};

class CMediaFile {
public:
    // Stores the name and makes every folder on its path; the file is not opened yet.
    explicit CMediaFile(const char* name);
    virtual ~CMediaFile();
    CMediaFile(const CMediaFile&) = delete;
    CMediaFile& operator=(const CMediaFile&) = delete;

    // Creates or truncates the named file for reading and writing, unbuffered: 0, or
    // MEDIA_FILE_OPEN_FAILED.
    virtual int Open();
    virtual int Open(const char* name);
    // Closes the file and zeroes the written count; 0.
    virtual int Close();
    // Writes the whole unit (header and payload) of the frame.
    virtual int WriteFrame(const NSXPTL::FRAME_INFO* frame);
    // 0 when every byte was written (a length of 0 too), else MEDIA_FILE_WRITE_FAILED (also for a
    // negative length, bytes with no open file, or bytes past the process's file-size limit, of
    // which only what fits is written). Bytes that did reach the file stay counted.
    virtual int WriteData(const char* data, int length);
    virtual const char* GetFileName() const { return m_name.c_str(); }
    // Bytes written since the last Open; 0 after Close.
    virtual std::int64_t GetFileSize() const { return m_written; }

private:
    OS::SZString m_name;
    std::FILE* m_file = nullptr;
    std::int64_t m_written = 0;
};

// A writer chosen by the name and an optional type text, or null (".mp4" names have no writer).
// A name without any "." gets ".H264" appended.
CMediaFile* CreateMediaFile(const char* name, const char* type);

}  // namespace FILE_LIB
