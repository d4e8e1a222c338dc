/*
 * Keeps the integer attributes and the login prefix in one process-wide store, whose single lock
 * every getter and setter holds while it works.
 */
#include "device/SDKAttr.h"

#include "base/Lock.h"

#include <map>

namespace ULVR_LIB {

namespace {

struct Attributes {
    XBASIC::CLock lock;
    std::map<int, int> values;
    OS::SZString prefix;
    int prefixMode = 0;
};

// Never destroyed: SDK threads may read attributes while the process exits.
Attributes& Store()
{
    static auto* store = new Attributes();
    return *store;
}

}  // namespace

int GetSDKIntAttr(int id, int def)
{
    XBASIC::CAutoLock hold(&Store().lock);
    // A find, not operator[], which would insert the id with value 0 and hide def from later
    // reads.
    const auto found = Store().values.find(id);
    return found == Store().values.end() ? def : found->second;
}

int SetSDKIntAttr(int id, int value)
{
    XBASIC::CAutoLock hold(&Store().lock);
    Store().values[id] = value;
    return 0;
}

void SetLoginPwdPrefix(const char* prefix, int mode)
{
    // One lock covers text and mode, so GetLoginPwdPrefix never returns a mismatched pair.
    XBASIC::CAutoLock hold(&Store().lock);
    Store().prefix = prefix ? prefix : "";
    Store().prefixMode = mode;
}

int GetLoginPwdPrefix(OS::SZString& out)
{
    XBASIC::CAutoLock hold(&Store().lock);
    out = Store().prefix;
    return Store().prefixMode;
}

}  // namespace ULVR_LIB
