// The changes one sending pass of the shared store owes one receiver, carried by message 603:
// data type -> object id -> key index -> {sequence, key name, value}. Reference-counted; filled by
// the pass that makes it, then only read.
#pragma once

#include "base/Referable.h"
#include "strings/SZString.h"

#include <map>

namespace XBASIC {

struct SShareMsgItem {
    int sequence = 0;
    OS::SZString key;
    OS::SZString value;
};

class XShareMsg : public CXObject {
public:
    using Changes = std::map<int, std::map<int, std::map<int, SShareMsgItem>>>;

    // Makes the levels on demand and sets (or overwrites) the item.
    void AddData(int type, int id, int keyIndex, const char* key, const char* value, int sequence);

    const Changes& GetChanges() const { return m_changes; }
    bool IsEmpty() const { return m_changes.empty(); }
    // The number of items.
    int Count() const;

private:
    Changes m_changes;
};

}  // namespace XBASIC
