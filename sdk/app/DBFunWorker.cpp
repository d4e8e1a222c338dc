/*
 * Keeps a list of functions that objects offer and tells an owner about changes to it. AddFun,
 * DelFun and DelObjectFuns work on the list under m_lock, keep a copy or the removed entry itself,
 * and call Announce once the lock is released. Lookups hand out copies, so callers hold no pointer
 * into the list. ResetEnum and NextFun walk the list through one shared cursor, which BumpVersion
 * puts back at the start when entries are removed.
 */
#include "app/DBFunWorker.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/WaitMsg.h"
#include "base/XMSG.h"

#include <climits>
#include <vector>

namespace XBASIC {

namespace {

constexpr int kRegisterWaitMs = 20000;
constexpr int kRemoveWaitMs = 10000;

bool Matches(const SFunObject& entry, int type, const char* name, int id)
{
    return entry.type == type && entry.id == id && entry.name == name;
}

}  // namespace

SFunObject::SFunObject() : registered(static_cast<int>(OS::GetTickSeconds())) { }

CDBFunWorker::CDBFunWorker(int ownerHandle) : m_owner(ownerHandle), m_cursor(m_entries.begin()) { }

CDBFunWorker::~CDBFunWorker() = default;

// The caller holds m_lock. The cursor is reset because it may stand on an entry just erased, and
// an iterator to an erased list element must not be used. The version wraps from INT_MAX to 1, so
// it cannot collide with the 0 and -1 that NextFun returns for its special cases.
void CDBFunWorker::BumpVersion()
{
    m_version = m_version == INT_MAX ? 1 : m_version + 1;
    m_cursor = m_entries.begin();
}

void CDBFunWorker::Announce(int msgId, const SFunObject& record, int wait)
{
    auto* holder = new CXRefObjObject(record);
    XMSG* msg = XMSG::NewMsg(msgId, record.type, 0, 0, nullptr, nullptr, holder);
    if (!wait) {
        SendMsg(XHandle(m_owner), msg);
        return;
    }
    // The reply is awaited and released without being read, and a null one is passed over, so
    // AddFun and DelFun return 0 whether or not the owner answered.
    if (XMSG* reply =
            SendMsgAndWait(XHandle(m_owner), msg, msgId == XMSG_FUN_REGISTERED ? kRegisterWaitMs : kRemoveWaitMs, -1))
        reply->Release();
}

int CDBFunWorker::AddFun(int handle, int type, const char* name, int id, int wait)
{
    SFunObject announced;
    int displaced = 0;
    {
        CAutoLock hold(&m_lock);
        SFunObject* found = nullptr;
        for (auto& entry : m_entries) {
            if (Matches(*entry, type, name, id)) {
                found = entry.get();
                break;
            }
        }
        if (found == nullptr) {
            auto entry = std::make_unique<SFunObject>();
            entry->objectHandle = handle;
            entry->type = type;
            entry->name = name;
            entry->id = id;
            entry->active = 1;
            announced = *entry;
            m_entries.push_back(std::move(entry));
        } else if (found->objectHandle == handle || found->objectHandle == 0) {
            announced = *found;
        } else {
            displaced = found->objectHandle;
        }
    }
    if (displaced != 0) {
        // If 5 holds the place and 7 asks for it, object 5 is destroyed, its entry is deleted
        // without waiting, and the repeated AddFun looks again from the start. The result of
        // DelFun is ignored, because the entry may already be gone by then.
        DestroyObject(XHandle(displaced), 0);
        DelFun(displaced, type, name, id, 0);
        return AddFun(handle, type, name, id, wait);
    }
    Announce(XMSG_FUN_REGISTERED, announced, wait);
    return 0;
}

int CDBFunWorker::DelFun(int handle, int type, const char* name, int id, int wait)
{
    std::unique_ptr<SFunObject> removed;
    {
        CAutoLock hold(&m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if ((*it)->objectHandle == handle && Matches(**it, type, name, id)) {
                removed = std::move(*it);
                m_entries.erase(it);
                BumpVersion();
                break;
            }
        }
    }
    if (!removed)
        return EE_OBJ_NOT_EXIST;
    Announce(XMSG_FUN_REMOVED, *removed, wait);
    return 0;
}

int CDBFunWorker::DelObjectFuns(int handle, int wait)
{
    // The entries are moved out of the list, so they outlive the lock and can be announced after
    // it is released.
    std::vector<std::unique_ptr<SFunObject>> removed;
    {
        CAutoLock hold(&m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if ((*it)->objectHandle == handle) {
                removed.push_back(std::move(*it));
                it = m_entries.erase(it);
                BumpVersion();
            } else {
                ++it;
            }
        }
    }
    for (const auto& entry : removed)
        Announce(XMSG_FUN_REMOVED, *entry, wait);
    return static_cast<int>(removed.size());
}

void CDBFunWorker::ClearAll()
{
    CAutoLock hold(&m_lock);
    m_entries.clear();
    BumpVersion();
}

int CDBFunWorker::FindFunById(int type, int id, SFunObject& out)
{
    CAutoLock hold(&m_lock);
    for (const auto& entry : m_entries) {
        if (entry->type == type && entry->id == id) {
            out = *entry;
            return 0;
        }
    }
    return EE_OBJ_NOT_EXIST;
}

int CDBFunWorker::FindFunByName(int type, const char* name, SFunObject& out)
{
    CAutoLock hold(&m_lock);
    for (const auto& entry : m_entries) {
        if (entry->type == type && entry->name == name) {
            out = *entry;
            return 0;
        }
    }
    return EE_OBJ_NOT_EXIST;
}

int CDBFunWorker::UpdateFun(int handle, const SFunObject& record)
{
    CAutoLock hold(&m_lock);
    for (const auto& entry : m_entries) {
        if (entry->objectHandle == handle) {
            *entry = record;
            return 0;
        }
    }
    return EE_OBJ_NOT_EXIST;
}

int CDBFunWorker::ResetEnum()
{
    CAutoLock hold(&m_lock);
    BumpVersion();
    return 0;
}

int CDBFunWorker::NextFun(SFunObject& out, int version)
{
    CAutoLock hold(&m_lock);
    // The end is tested before the version, so a caller with an old version gets -1 here rather
    // than 0.
    if (m_cursor == m_entries.end())
        return -1;
    if (version != -1 && version != m_version)
        return 0;
    out = **m_cursor;
    ++m_cursor;
    return m_version;
}

int CDBFunWorker::GetVersion()
{
    CAutoLock hold(&m_lock);
    return m_version;
}

int CDBFunWorker::GetCount()
{
    CAutoLock hold(&m_lock);
    return static_cast<int>(m_entries.size());
}

}  // namespace XBASIC
