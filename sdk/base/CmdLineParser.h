// Cuts a command line into words at a separator and keeps one flag per word for its caller.
// No locks.
#pragma once

#include "strings/StrArray.h"

#include <vector>

namespace OS {

class CCmdLineParser {
public:
    // The words as OS::StrArray splits text at separator; every flag 0.
    CCmdLineParser(const char* text, const char* separator);
    virtual ~CCmdLineParser() = default;
    CCmdLineParser(const CCmdLineParser&) = delete;
    CCmdLineParser& operator=(const CCmdLineParser&) = delete;

    int GetCount() const { return m_count; }
    // Null outside 0 to GetCount() - 1.
    const char* GetAt(int index) const;
    // 0 outside the words.
    int GetFlag(int index) const;
    // -1 outside the words, else 0.
    int SetFlag(int index, int value);

private:
    StrArray m_words;
    int m_count;
    std::vector<int> m_flags;
};

}  // namespace OS
