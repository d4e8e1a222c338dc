// A reference-counted list of up to eight copied texts, attached to messages that carry several
// strings (data-listener registration, the log client's start). Filled once by its builder, then
// read by any thread.
#pragma once

#include "base/Referable.h"

#include <memory>
#include <vector>

class XString : public XBASIC::CXObject {
public:
    // Takes the texts up to the first null (at most eight).
    explicit XString(const char* s1 = nullptr, const char* s2 = nullptr, const char* s3 = nullptr,
                     const char* s4 = nullptr, const char* s5 = nullptr, const char* s6 = nullptr,
                     const char* s7 = nullptr, const char* s8 = nullptr);

    // Replaces the list by copies of count texts (a null text becomes the empty one); count.
    int Init(int count, const char* const* strings);
    int Count() const { return static_cast<int>(m_strings.size()); }
    // Null outside 0 to Count() - 1.
    const char* Get(int index) const;

private:
    std::vector<std::unique_ptr<char[]>> m_strings;
};
