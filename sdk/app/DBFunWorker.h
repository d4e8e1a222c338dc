// The registry of functions that the objects of an application offer, each entry an object
// handle, a function type, a name and an id, with the announcements of every registration (118)
// and removal (119) to its owner (the data centre). Any thread: every operation is atomic under
// the list lock, and announcements, waits and the destruction of a displaced registrant happen
// after it is released.
#pragma once

#include "base/Lock.h"
#include "base/Referable.h"
#include "base/XHandle.h"
#include "strings/SZString.h"

#include <cstdint>
#include <list>
#include <memory>

namespace XBASIC {

// Message ids of the announcements: sender -1, param1 the function type, object a
// CXRefObjObject holding the entry.
enum : int {
    XMSG_FUN_REGISTERED = 118,
    XMSG_FUN_REMOVED = 119,
};

struct SFunObject {
    SFunObject();

    int objectHandle = 0;
    int type = 0;
    OS::SZString name;
    // Carried along; set only by CDBFunWorker::UpdateFun.
    OS::SZString text;
    int id = -1;
    int extra = 0;
    // 1 for an entry made by AddFun.
    int active = 0;
    // Seconds since system start at construction.
    int registered = 0;
};

// A reference-counted holder of one entry, carried by the announcements.
class CXRefObjObject : public CXObject {
public:
    explicit CXRefObjObject(const SFunObject& record) : m_record(record) { }
    const SFunObject& Record() const { return m_record; }

private:
    SFunObject m_record;
};

class CDBFunWorker {
public:
    explicit CDBFunWorker(int ownerHandle);
    virtual ~CDBFunWorker();
    CDBFunWorker(const CDBFunWorker&) = delete;
    CDBFunWorker& operator=(const CDBFunWorker&) = delete;

    // Registers (type, name, id) for handle and announces it (118; with wait through
    // SendMsgAndWait, up to 20,000 ms). An entry of another live registrant is displaced: that
    // object is destroyed, its entry removed (119) and the registration made anew. 0.
    int AddFun(int handle, int type, const char* name, int id, int wait);
    // Removes the first entry with that type, handle, name and id; announces it (119; with wait
    // up to 10,000 ms). 0, or -1239510 when there is none.
    int DelFun(int handle, int type, const char* name, int id, int wait);
    // Removes every entry of the handle in list order, announcing each; the number removed.
    int DelObjectFuns(int handle, int wait);
    // Removes every entry without announcements.
    void ClearAll();
    // A copy of the first entry with that type and id / name: 0, or -1239510 when there is none.
    int FindFunById(int type, int id, SFunObject& out);
    int FindFunByName(int type, const char* name, SFunObject& out);
    // Overwrites every field of the first entry of the handle: 0, or -1239510 when there is none.
    int UpdateFun(int handle, const SFunObject& record);
    // Starts an enumeration: version + 1, cursor on the first entry. 0.
    int ResetEnum();
    // -1 at the end of the list; 0 when version is not -1 and no longer the current one (an entry
    // was removed since); else copies the entry under the cursor, moves on and returns the
    // current version.
    int NextFun(SFunObject& out, int version);

    int GetVersion();
    int GetCount();

private:
    void BumpVersion();
    // Announces a copy of record to the owner.
    void Announce(int msgId, const SFunObject& record, int wait);

    const int m_owner;
    CLock m_lock;
    std::list<std::unique_ptr<SFunObject>> m_entries;
    std::list<std::unique_ptr<SFunObject>>::iterator m_cursor;
    int m_version = 1;
};

}  // namespace XBASIC
