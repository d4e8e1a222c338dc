/*
 * Holds one byte array that it frees with delete[], whether copied or adopted.
 */
#include "base/XData.h"

#include <cstring>
#include <new>

XData::XData(const char* data, int length, int copy)
{
    SetData(data, length, copy);
}

XData::~XData()
{
    Free();
}

void XData::Free()
{
    delete[] m_data;
    m_data = nullptr;
    m_length = 0;
}

int XData::SetData(const char* data, int length, int copy)
{
    // The old buffer goes first, so data must not point into it.
    Free();
    if (!copy) {
        m_data = const_cast<char*>(data);
        m_length = length;
        return 0;
    }
    if (length < 0)
        return -1;
    // The extra byte holds the NUL, so a length of 0 still yields a valid empty string.
    char* buffer = new (std::nothrow) char[static_cast<std::size_t>(length) + 1];
    if (!buffer)
        return -1;
    if (data && length > 0)
        std::memcpy(buffer, data, static_cast<std::size_t>(length));
    else if (length > 0)
        std::memset(buffer, 0, static_cast<std::size_t>(length));
    buffer[length] = '\0';
    m_data = buffer;
    m_length = length;
    return 0;
}
