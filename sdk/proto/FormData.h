// The parts of a multipart/form-data request body: a file part that streams a file from disk and
// a text part that carries one field value. A message owns its parts and sends each one in
// buffer-sized pieces after its boundary line.
// No locks: a part belongs to the thread that sends its message.
#pragma once

#include "strings/SZString.h"

#include <cstdint>
#include <cstdio>

namespace NSXPTL {

using OS::SZString;

// Field names and file names are written into the part head between double quotes; a quote, CR
// or LF in them is percent-encoded (%22, %0D, %0A) so that no caller's text can end the name or
// start a header of its own.
SZString EscapeFormName(const char* name);

class CFormData {
public:
    CFormData(const char* name, void* userPtr, int userValue, int tag);
    virtual ~CFormData() = default;
    CFormData(const CFormData&) = delete;
    CFormData& operator=(const CFormData&) = delete;

    const char* GetName() const { return m_name.c_str(); }
    const char* GetExtra() const { return m_extra.c_str(); }
    // The byte count of the whole part; -1 when it cannot be known (a file that is gone or too big).
    virtual int GetTotalSize() = 0;
    // Starts (again) at the first byte; the total size, or -1 when the part cannot be sent.
    virtual int Open();
    // Up to size bytes of the part; 0 once the part is complete, -1 when it cannot go on (the file
    // ended before the size that was declared, or the buffer is too small to ever hold a step).
    virtual int Read(char* buffer, int size) = 0;
    virtual int Close();
    virtual void* GetUserPtr() const { return m_userPtr; }
    virtual int GetUserValue() const { return m_userValue; }
    int GetTag() const { return m_tag; }

protected:
    int m_produced = 0;
    int m_totalSize = -1;

private:
    SZString m_name;
    SZString m_extra;
    void* m_userPtr;
    int m_userValue;
    int m_tag;
};

class CFormFileData : public CFormData {
public:
    // A file name with ".mp4" declares "video/mp4", one with ".jpg" "image/jpeg", whatever type was
    // given.
    CFormFileData(void* userPtr, int userValue, const char* name, const char* fileName, const char* filePath,
                  const char* contentType, int tag);
    ~CFormFileData() override;

    int GetTotalSize() override;
    int Open() override;
    int Read(char* buffer, int size) override;
    int Close() override;
    void* GetUserPtr() const override { return m_fileUserPtr; }
    int GetUserValue() const override { return m_fileUserValue; }
    const char* GetContentType() const { return m_contentType.c_str(); }

private:
    enum ReadState { kIdle = 0, kHead = 1, kFile = 2, kClosing = 3 };
    SZString m_head;
    SZString m_fileName;
    SZString m_filePath;
    SZString m_contentType;
    std::FILE* m_file = nullptr;
    ReadState m_state = kIdle;
    void* m_fileUserPtr;
    int m_fileUserValue;
    std::int64_t m_fileSize = 0;
    std::int64_t m_fileLeft = 0;
    int m_headDone = 0;
};

class CFormStringData : public CFormData {
public:
    // CR and LF are removed from the text.
    CFormStringData(void* userPtr, int userValue, const char* name, const char* text, int tag);

    int GetTotalSize() override;
    int Open() override;
    int Read(char* buffer, int size) override;

private:
    SZString m_text;
};

}  // namespace NSXPTL
