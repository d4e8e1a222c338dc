/*
 * Keeps one packed text at a time, which GetString prefers over packing again through the virtual
 * ToString.
 */
#include "base/XPtl.h"

CXPtl::~CXPtl()
{
    Clear();
}

int CXPtl::ParseData(const char*, int n)
{
    return n;
}

void CXPtl::Clear()
{
    if (m_ownsPacked)
        delete[] m_packed;
    m_packed = nullptr;
    m_ownsPacked = 0;
}

const char* CXPtl::ToString(int* length)
{
    if (length)
        *length = 0;
    return nullptr;
}

const char* CXPtl::GetString(int* length)
{
    if (m_packed) {
        if (length)
            *length = m_packedLength;
        return m_packed;
    }
    return ToString(length);
}

void CXPtl::SetPacked(char* text, int length, int owned)
{
    // Clear is virtual, so a derived override runs here too, before the new text is stored.
    Clear();
    m_packed = text;
    m_packedLength = length;
    m_ownsPacked = owned;
}
