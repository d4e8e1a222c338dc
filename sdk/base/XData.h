// A reference-counted byte buffer: a copy of some bytes with a NUL after them, or an adopted
// array allocated with new[].
#pragma once

#include "base/Referable.h"

class XData : public XBASIC::CXObject {
public:
    XData() = default;
    XData(const char* data, int length, int copy);
    ~XData() override;

    // Frees the current buffer. With copy set: allocates length + 1 bytes, copies length bytes when
    // data is not null, writes a NUL after them. With copy clear: adopts data (from new[]) and
    // length as they are. Returns 0, or -1 when the allocation fails (the buffer is then empty).
    int SetData(const char* data, int length, int copy);

    char* Data() const { return m_data; }
    int Size() const { return m_length; }

private:
    void Free();

    char* m_data = nullptr;
    int m_length = 0;
};
