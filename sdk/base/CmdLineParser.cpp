/*
 * Splits the text once, at construction, and checks every flag access against the word count taken
 * then.
 */
#include "base/CmdLineParser.h"

namespace OS {

// Members initialise in the order they are declared, and the count and the flags each read the one
// before, so that order must stay.
CCmdLineParser::CCmdLineParser(const char* text, const char* separator)
    : m_words(text, separator), m_count(m_words.GetCount()), m_flags(static_cast<std::size_t>(m_count), 0)
{
}

const char* CCmdLineParser::GetAt(int index) const
{
    return m_words.GetAt(index);
}

int CCmdLineParser::GetFlag(int index) const
{
    return index >= 0 && index < m_count ? m_flags[static_cast<std::size_t>(index)] : 0;
}

int CCmdLineParser::SetFlag(int index, int value)
{
    if (index < 0 || index >= m_count)
        return -1;
    m_flags[static_cast<std::size_t>(index)] = value;
    return 0;
}

}  // namespace OS
