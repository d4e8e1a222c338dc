// A key-to-text table that can load itself from a key=value file and save itself again; the SDK
// keeps its host table and the keys the LAN search reported in it. No locks: shared tables are
// guarded by their users.
#pragma once

#include "strings/SZString.h"
#include "base/XHandle.h"

#include <functional>
#include <map>
#include <string>

namespace XBASIC {

// File syntax: one key=value a line (CR LF, CR or LF); lines starting with "#" or two
// backslashes and lines without '=' are skipped; every space is removed from key and value; a
// value of two characters or more in double quotes loses them; then one trailing ';' or ',' is
// dropped. A later line wins over an earlier one with the same key. Keys compare exactly.
class CKeyValue {
public:
    // SetFile(path); a null path keeps the table in memory only.
    explicit CKeyValue(const char* path = nullptr);
    virtual ~CKeyValue();
    CKeyValue(const CKeyValue&) = delete;
    CKeyValue& operator=(const CKeyValue&) = delete;

    // Clears the table, creates the path's folders and reads the file (1 to 2,097,152 bytes; only
    // a regular file, opened without waiting). 1 when a file was read, else 0. An empty path also
    // forgets the file given before.
    int SetFile(const char* path);
    // Parses text into the current entries; 0 for a null text, else 1.
    int SetText(const char* text);

    // The value; else def, or the key itself when def is null.
    const char* GetValue(const char* key, const char* def);
    // The key of the first entry holding value; else def, or value itself when def is null.
    const char* GetKey(const char* value, const char* def);
    int GetValueInt(const char* key, int def);
    // A value equal to the stored one changes nothing and answers 1; otherwise 0 after replacing
    // or adding it. A null value removes the key (0), or answers 1 when it was absent.
    int SetValue(const char* key, const char* value);
    int SetValueInt(const char* key, int value);
    // 0, or 1 when absent.
    int Remove(const char* key);
    void Clear();
    // Calls visit with every entry, in key order.
    void ForEach(const std::function<void(const std::string& key, const std::string& value)>& visit) const;
    // Writes every entry as "key=value\r\n" in place of the file, whole or not at all. 0, or -1
    // when there is no file, an entry holds a line break (or its key an '='), which would not read
    // back as itself, or the file cannot be written; the file then keeps its old content.
    int Save();
    // Cancels the delayed message posted before (if any) and posts message id {param1 = param} to
    // handle after delayMs. Returns the new message's id-handle.
    int SetDelayMsg(XHandle handle, int id, int param, int delayMs);

private:
    void ParseText(const char* text, std::size_t length);

    std::map<std::string, std::string> m_entries;
    OS::SZString m_path;
    int m_pendingMsg = -1;
};

}  // namespace XBASIC
