// Edits a line-oriented configuration file in place: lines without a changed key are written back
// as read, changed keys as key=value, and the old file can be copied to a backup first. No locks.
#pragma once

#include "strings/SZString.h"

#include <list>

namespace OS {

class CGenConfigFile {
public:
    CGenConfigFile() = default;
    virtual ~CGenConfigFile() = default;
    CGenConfigFile(const CGenConfigFile&) = delete;
    CGenConfigFile& operator=(const CGenConfigFile&) = delete;

    // Reads the file and takes its lines as split at CR LF (a file with LF only is one line). The
    // number of lines, or -1 when the file is missing or empty.
    int Open(const char* path);
    // Copies the file to backup first (when backup is given), then writes every line followed by
    // CR LF in place of the file, whole or not at all. 0, or -1 when the backup or the file cannot
    // be written (the file then keeps its old content).
    int Save(const char* backup);

    // The text behind "key=" of the first such line, cut to the buffer and trimmed of blanks and
    // one pair of double quotes; returns buffer. A missing key copies def into the buffer (null
    // when def is null); an empty key returns def itself.
    const char* GetValue(const char* key, char* buffer, int size, const char* def);
    int GetValueInt(const char* key, int def);
    // The first "key=" line becomes key=value; else the line is added at the end. 0, or -1 for an
    // empty key, a null value, or a key or value that would not read back as one line (CR, LF, or
    // '=' in the key).
    int SetValue(const char* key, const char* value);
    int SetValueInt(const char* key, int value);

private:
    enum class LineKind { AsRead = 0, Set = 2 };
    struct Line {
        SZString text;
        SZString key;
        SZString value;
        LineKind kind;
    };
    Line* FindKey(const char* key);

    std::list<Line> m_lines;
    SZString m_path;
    static constexpr const char* kLineEnd = "\r\n";
};

}  // namespace OS
