/*
 * Holds the shared store: data types contain objects, objects contain named keys, and each key has
 * a value and flags for each user. Writes go through SetItemValue, which marks flags as pending
 * for the sending passes of derived classes, and lookups end in GetType, GetData and
 * SShareEntry::Find. m_dataLock guards the data, the parent index and the notify clock, while
 * m_eventLock guards the events. RemoveData posts events while it holds the data lock, so code
 * holding the event lock must not go on to take the data lock. Events stay stored from PostEvent
 * through FetchEvents until AckEvents erases them.
 */
#include "app/NetDataShare.h"

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/TickClock.h"
#include "base/XData.h"
#include "base/XMSG.h"
#include "strings/StrUtils.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <set>
#include <vector>

namespace XBASIC {

namespace {

bool Equal(const OS::SZString& value, const char* text)
{
    return std::strcmp(value.c_str(), text != nullptr ? text : "") == 0;
}

// Walks the keys in key-index order; each key named like a name not matched yet (the first such)
// is handed to take with that name's place. Stops once n names are matched; their number.
template <typename Take>
int MatchNames(const SShareEntry& entry, const char* const names[], int n, Take take)
{
    // Key names are unique within an entry, so a name given twice is matched once: for the names
    // a, a and a key a, take gets place 0, place 1 is never handed out, and the result is 1.
    std::vector<bool> matched(static_cast<std::size_t>(n > 0 ? n : 0), false);
    int found = 0;
    for (const auto& [index, item] : entry) {
        if (found >= n)
            break;
        for (int i = 0; i < n; ++i) {
            if (!matched[static_cast<std::size_t>(i)] && item.Name() == names[i]) {
                matched[static_cast<std::size_t>(i)] = true;
                take(i, item);
                ++found;
                break;
            }
        }
    }
    return found;
}

}  // namespace

std::string PrintableText(const char* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The length is tested before each character and an escape adds four, so the result has at
    // most 255 + 4 = 259 characters.
    for (const char* p = text != nullptr ? text : ""; *p != '\0' && out.size() < 256; ++p) {
        // Without the cast a byte above 0x7F could be negative where char is signed, and kHex
        // would be indexed below its start.
        const auto c = static_cast<unsigned char>(*p);
        // The backslash is escaped too, so a literal \x0A in the text comes out as \x5Cx0A and
        // cannot be mistaken for an escaped line feed.
        if (c < 0x20 || c > 0x7E || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Leaves index untouched when the name is absent.
SShareItem* SShareEntry::Find(const char* name, int* index)
{
    const auto it = m_byName.find(std::string_view(name != nullptr ? name : ""));
    if (it == m_byName.end())
        return nullptr;
    if (index != nullptr)
        *index = it->second;
    // The result of find is used unchecked because Add and Remove keep m_byName and m_keys in
    // step: each index in the first exists in the second.
    return &m_keys.find(it->second)->second;
}

const SShareItem* SShareEntry::Find(const char* name, int* index) const
{
    return const_cast<SShareEntry*>(this)->Find(name, index);
}

SShareItem& SShareEntry::Add(const char* name, int* index)
{
    if (SShareItem* existing = Find(name, index))
        return *existing;
    // Without removals the count is the next free index. With keys 0, 1, 2 and key 0 removed, the
    // count is 2, which is taken, so the new key gets 3. With key 2 removed instead, index 2 is
    // free and is given out again.
    int next = static_cast<int>(m_keys.size());
    if (m_keys.count(next) != 0) {
        next = m_keys.rbegin()->first;
        if (next < INT_MAX) {
            ++next;
        } else {
            // With INT_MAX in use there is nothing above the last key, so the lowest free index is
            // searched from 0.
            for (next = 0; m_keys.count(next) != 0;)
                ++next;
        }
    }
    if (name == nullptr)
        name = "";
    SShareItem& item = m_keys[next];
    item.m_name = name;
    // The view points into the stored item's own name, not the caller's text. It stays good
    // because map nodes do not move, provided that m_name is not changed afterwards.
    m_byName.emplace(std::string_view(item.m_name.c_str(), item.m_name.length()), next);
    if (index != nullptr)
        *index = next;
    return item;
}

bool SShareEntry::Remove(int index)
{
    const auto it = m_keys.find(index);
    if (it == m_keys.end())
        return false;
    // The name goes first: its view refers to characters owned by the item that the next step
    // destroys.
    m_byName.erase(std::string_view(it->second.Name().c_str(), it->second.Name().length()));
    m_keys.erase(it);
    return true;
}

// Returns n on success, which is what callers compare with. A buffer that is large enough is kept
// with its count and contents; otherwise the old contents are discarded, not copied, and count
// becomes 0.
int SIntArray::Reserve(int n)
{
    if (data != nullptr && capacity >= n)
        return n;
    delete[] data;
    data = nullptr;
    capacity = count = 0;
    if (n <= 0)
        return n;
    data = new (std::nothrow) int[static_cast<std::size_t>(n)]();
    if (data == nullptr)
        return EE_SHARE_NO_ROOM;
    capacity = n;
    return n;
}

int SIntArray::Assign(int* src, int n, int adopt)
{
    if (src == nullptr || n <= 0) {
        count = 0;
        return 0;
    }
    // Adopting takes ownership of src, which must come from new[] because it is later released
    // with delete[]. Without adopt the numbers are copied and src stays with the caller.
    if (adopt) {
        delete[] data;
        data = src;
        capacity = count = n;
        return 0;
    }
    if (Reserve(n) != n)
        return 0;
    std::memcpy(data, src, sizeof(int) * static_cast<std::size_t>(n));
    count = n;
    return 0;
}

// Starting the clock at the present makes the first unforced sending pass wait a full interval.
// The message sequence is seeded from the wall clock, so it does not start from the same number in
// every run.
CNetDataShare::CNetDataShare() : m_notifyClock(Now()), m_msgSeq(static_cast<int>(std::time(nullptr))) { }

CNetDataShare::~CNetDataShare()
{
    CAutoLock hold(&m_dataLock);
    m_data.clear();
}

std::int64_t CNetDataShare::Now()
{
    return static_cast<std::int64_t>(OS::GetTickSeconds());
}

int CNetDataShare::UpdateDataByNetInt(int writer, int type, int id, const char* name, int value, int delay,
                                      int sendFlag)
{
    char text[31];
    // The longest int, -2147483648, takes 11 characters and a terminator, so 31 bytes always
    // suffice.
    std::snprintf(text, sizeof text, "%d", value);
    return UpdateDataByNet(writer, type, id, name, text, delay, sendFlag);
}

int CNetDataShare::UpdateDataByLocalInt(int type, int id, const char* name, int value, int delay, int sendFlag)
{
    char text[31];
    std::snprintf(text, sizeof text, "%d", value);
    return UpdateDataByLocal(type, id, name, text, delay, sendFlag);
}

// Bit i of each mask belongs to the key with index i. With noNotifyMask 2 and writableMask 1, key
// 0 is notified and writable, key 1 is neither, and key 40 is notified but not writable, as
// indexes from 32 up have no bit. The result counts the keys on which the user was new or had its
// notices turned on.
int CNetDataShare::SetUserMask(int user, int type, int id, unsigned noNotifyMask, unsigned writableMask)
{
    CAutoLock hold(&m_dataLock);
    SShareEntry* entry = GetData(type, id, 0);
    if (entry == nullptr)
        return EE_OBJ_NOT_EXIST;
    int counted = 0;
    for (auto& [index, item] : *entry) {
        // Guards the shifts below, since shifting a 32-bit value by 32 or more is undefined.
        const bool low = index >= 0 && index < 32;
        const bool notifyWanted = !(low && (noNotifyMask >> index) & 1u);
        const bool writable = low && (writableMask >> index) & 1u;
        const auto found = item.users.find(user);
        if (found == item.users.end()) {
            item.users[user] = SShareUserFlags{1, notifyWanted, writable};
            ++counted;
            continue;
        }
        SShareUserFlags& flags = found->second;
        if (flags.notify != notifyWanted) {
            flags.notify = notifyWanted;
            // Turning notices on owes the user the present value, which it may have missed while
            // they were off. Turning them off leaves an earlier pending mark in place.
            if (notifyWanted) {
                flags.pending = 1;
                ++counted;
            }
        }
        flags.writable = writable;
    }
    if (counted > 0)
        entry->changed = 1;
    return counted;
}

// Adds the user to the key if it has no flags there yet. Unlike SetUserMask it does not set the
// pending mark, so turning notify on here does not by itself cause the current value to be sent.
int CNetDataShare::SetUserKeyFlags(int user, int type, int id, const char* name, int writable, int notify)
{
    CAutoLock hold(&m_dataLock);
    SShareItem* item = FindItemNoLock(type, id, name);
    if (item == nullptr)
        return EE_OBJ_NOT_EXIST;
    SShareUserFlags& flags = item->users[user];
    flags.writable = writable != 0;
    flags.notify = notify != 0;
    return 0;
}

int CNetDataShare::GetUserKeyCount(int type, int id, int user)
{
    CAutoLock hold(&m_dataLock);
    const SShareEntry* entry = GetData(type, id, 0);
    if (entry == nullptr)
        return 0;
    int count = 0;
    for (const auto& [index, item] : *entry)
        count += item.users.count(user) != 0 ? 1 : 0;
    return count;
}

int CNetDataShare::RemoveUser(int user)
{
    CAutoLock hold(&m_dataLock);
    return RemoveUserNoLock(user);
}

// The caller holds m_dataLock and must not be iterating a users map, because entries are erased
// from them. The result is the number of keys on which the user had flags.
int CNetDataShare::RemoveUserNoLock(int user)
{
    int removed = 0;
    for (auto& [type, objects] : m_data)
        for (auto& [id, entry] : objects)
            for (auto& [index, item] : entry)
                removed += static_cast<int>(item.users.erase(user));
    return removed;
}

void CNetDataShare::OnShareDataReply(int, const void*) { }

void CNetDataShare::OnReserved() { }

int CNetDataShare::SetIntervals(int notifyInterval, int secondInterval)
{
    CAutoLock hold(&m_dataLock);
    // Zero or a negative number keeps the current interval, so either one can be set alone.
    if (notifyInterval > 0)
        m_notifyInterval = notifyInterval;
    if (secondInterval > 0)
        m_secondInterval = secondInterval;
    return 0;
}

int CNetDataShare::SetItemValue(int writer, SShareEntry& entry, SShareItem& item, const char* text)
{
    if (writer != 0) {
        const auto flags = item.users.find(writer);
        // Refuses only a writer whose flags on the key forbid writing; one without flags passes. A
        // caller that wants flags to be required must check WritableBy first, as UpdateDataByNet
        // in the data centre does.
        if (flags != item.users.end() && !flags->second.writable) {
            std::printf("%s:%d Progress error[%s=%s]\r\n", __FILE__, __LINE__,
                        PrintableText(item.Name().c_str()).c_str(), PrintableText(item.value.c_str()).c_str());
            return EE_SHARE_REFUSED;
        }
    }
    // Recorded before the comparison, so the last writer is updated even when the value stays the
    // same, whereas updateTime moves only with a real change.
    item.writer = writer;
    if (Equal(item.value, text))
        return 0;
    item.value = OrEmpty(text);
    item.updateTime = static_cast<std::uint32_t>(Now());
    bool marked = false;
    for (auto& [user, flags] : item.users) {
        // The writer is left out because it already knows the value: if users 5 and 6 both want
        // notices and 5 writes, only 6 is marked.
        if (flags.notify && user != writer) {
            flags.pending = 1;
            marked = true;
        }
    }
    // Combined with what was marked before: a write that marks nobody must not hide another key's
    // pending change from the next sending pass.
    if (marked)
        entry.changed = 1;
    return 1;
}

int CNetDataShare::SetItemValue(int writer, SShareEntry& entry, SShareItem& item, int value)
{
    char text[31];
    std::snprintf(text, sizeof text, "%d", value);
    return SetItemValue(writer, entry, item, text);
}

// Add returns the existing key or creates it, so the name need not exist beforehand.
int CNetDataShare::SetEntryValue(int writer, SShareEntry& entry, const char* name, const char* text)
{
    return SetItemValue(writer, entry, entry.Add(name), text);
}

int CNetDataShare::SetEntryValue(int writer, SShareEntry& entry, const char* name, int value)
{
    return SetItemValue(writer, entry, entry.Add(name), value);
}

// Missing types and objects are created by the map access. This path uses writer 0, posts no
// message to the owner and does not touch the parent index, unlike an update through
// UpdateDataByNet.
int CNetDataShare::SetValueForIds(int type, const std::list<int>& ids, const char* name, const char* text)
{
    CAutoLock hold(&m_dataLock);
    Objects& objects = m_data[type];
    for (const int id : ids)
        SetEntryValue(0, objects[id], name, text);
    return 0;
}

int CNetDataShare::SetValueForIds(int type, const std::map<int, int>& ids, const char* name, const char* text)
{
    CAutoLock hold(&m_dataLock);
    Objects& objects = m_data[type];
    for (const auto& [id, ignored] : ids)
        SetEntryValue(0, objects[id], name, text);
    return 0;
}

int CNetDataShare::RemoveKey(int type, int id, const char* name)
{
    CAutoLock hold(&m_dataLock);
    SShareEntry* entry = GetData(type, id, 0);
    if (entry == nullptr)
        return EE_SHARE_ABSENT;
    int index = 0;
    if (entry->Find(name, &index) == nullptr)
        return 0;
    // The size is read before the removal, so 1 means that the key about to go is the last one.
    // The object itself stays in the store without keys.
    if (entry->parentId != -1 && entry->size() == 1)
        UnlinkParent(type, entry->parentId, id);
    entry->Remove(index);
    return 1;
}

void CNetDataShare::RemoveData(int type, int id, int flags)
{
    CAutoLock hold(&m_dataLock);
    const auto objects = m_data.find(type);
    if (objects == m_data.end())
        return;
    const auto found = objects->second.find(id);
    if (found == objects->second.end())
        return;
    SShareEntry& entry = found->second;
    if (flags != 0) {
        // A user usually holds flags on several keys of the object; the set makes sure that it
        // gets one event rather than one for each key.
        std::set<int> users;
        for (const auto& [index, item] : entry)
            for (const auto& [user, userFlags] : item.users)
                users.insert(user);
        // Any non-zero flags store a kind 2 event for the user. Bit 2 also sends the notice at
        // once, so flags 1 leaves it to a later sending pass, while 2 and 3 do not wait.
        for (const int user : users)
            PostEvent(user, type, id, 2, "", flags & 2);
    }
    // Must come before the erase, which destroys entry and with it the parent id needed to find
    // the link.
    if (entry.parentId != -1)
        UnlinkParent(type, entry.parentId, id);
    objects->second.erase(found);
}

void CNetDataShare::ClearData()
{
    CAutoLock hold(&m_dataLock);
    m_data.clear();
    // Links of objects that no longer exist would be handed out as children.
    m_parentIndex.clear();
}

// Marks keys for users without notify as well. The changed flag has to be set too, because the
// sending passes skip objects that do not have it.
int CNetDataShare::MarkAllPending()
{
    CAutoLock hold(&m_dataLock);
    for (auto& [type, objects] : m_data) {
        for (auto& [id, entry] : objects) {
            entry.changed = 1;
            for (auto& [index, item] : entry)
                for (auto& [user, flags] : item.users)
                    flags.pending = 1;
        }
    }
    return 0;
}

void CNetDataShare::UnlinkParent(int type, int parentId, int id)
{
    const auto types = m_parentIndex.find(type);
    if (types == m_parentIndex.end())
        return;
    const auto parent = types->second.find(parentId);
    if (parent == types->second.end())
        return;
    if (parent->second.erase(id) == 0)
        return;
    // Emptied levels are removed from the inside out, so GetChildIds reports EE_SHARE_ABSENT for a
    // parent that has lost its last child instead of success with nothing added.
    if (parent->second.empty())
        types->second.erase(parent);
    if (types->second.empty())
        m_parentIndex.erase(types);
}

int CNetDataShare::GetValue(int type, int id, const char* name, char* buf, int size)
{
    if (buf == nullptr || size <= 0)
        return EE_BAD_PARAM;
    CAutoLock hold(&m_dataLock);
    const SShareItem* item = FindItemNoLock(type, id, name);
    if (item == nullptr) {
        buf[0] = '\0';
        return EE_SHARE_ABSENT;
    }
    OS::StrCopy(buf, item->value.c_str(), size);
    // This is the length of the stored value, not of the copied part: a value of 40 characters
    // read into a buffer of 32 returns 40, so a result of size or more tells the caller that the
    // buffer was too small.
    return static_cast<int>(item->value.length());
}

// When the key is absent, out keeps what the caller put in it, which can serve as a default. The
// pointer returned belongs to out and lives no longer than its contents.
const char* CNetDataShare::GetValue(int type, int id, const char* name, OS::SZString& out)
{
    CAutoLock hold(&m_dataLock);
    if (const SShareItem* item = FindItemNoLock(type, id, name))
        out = item->value;
    return out.c_str();
}

int CNetDataShare::GetIntValue(int type, int id, const char* name, int dflt)
{
    char text[32];
    if (GetValue(type, id, name, text, sizeof text) < 0)
        return dflt;
    // A key that exists with an empty value counts as 0; dflt is for a key that could not be read.
    return text[0] == '\0' ? 0 : std::atoi(text);
}

int CNetDataShare::GetXBJState(int type, int id)
{
    return GetIntValue(type, id, "XBJState", -1);
}

// Places whose names are not found keep what the caller stored there, so out should be filled with
// defaults first. The result is -1 without the object, otherwise the number of names matched.
int CNetDataShare::GetIntValues(int type, int id, const char* const names[], int out[], int n)
{
    CAutoLock hold(&m_dataLock);
    const SShareEntry* entry = GetData(type, id, 0);
    if (entry == nullptr)
        return -1;
    return MatchNames(*entry, names, n,
                      [out](int i, const SShareItem& item) { out[i] = OS::StrToInt(item.value.c_str()); });
}

int CNetDataShare::GetValues(int type, int id, const char* const names[], OS::SZString out[], int n)
{
    CAutoLock hold(&m_dataLock);
    const SShareEntry* entry = GetData(type, id, 0);
    if (entry == nullptr)
        return -1;
    return MatchNames(*entry, names, n, [out](int i, const SShareItem& item) { out[i] = item.value; });
}

int CNetDataShare::GetKeyNames(int type, int id, char* buf, int* len)
{
    if (buf == nullptr || len == nullptr)
        return EE_BAD_PARAM;
    std::string text;
    {
        CAutoLock hold(&m_dataLock);
        if (const SShareEntry* entry = GetData(type, id, 0)) {
            for (const auto& [index, item] : *entry) {
                text += item.Name().c_str();
                text += ';';
            }
        }
    }
    // On entry len holds the buffer size, on return the text length without its terminator. For
    // keys a and b the text is a;b; with length 4, so a size of 4 is refused and 5 is enough.
    // After a refusal the caller must therefore allocate one more than the length reported. A
    // missing object gives an empty text and no error.
    const int capacity = *len;
    *len = static_cast<int>(text.size());
    if (*len >= capacity)
        return EE_SHARE_NO_ROOM;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 0;
}

bool CNetDataShare::HasKey(int type, int id, const char* name)
{
    CAutoLock hold(&m_dataLock);
    return FindItemNoLock(type, id, name) != nullptr;
}

int CNetDataShare::GetIdCount(int type)
{
    CAutoLock hold(&m_dataLock);
    const Objects* objects = GetType(type);
    return objects != nullptr ? static_cast<int>(objects->size()) : 0;
}

int CNetDataShare::GetIds(int type, SIntArray& out)
{
    CAutoLock hold(&m_dataLock);
    const Objects* objects = GetType(type);
    const int n = objects != nullptr ? static_cast<int>(objects->size()) : 0;
    if (n == 0)
        return 0;
    // Reserve replaces the buffer if it is too small, so pointers taken from out.data earlier may
    // no longer be good.
    if (out.Reserve(n) != n)
        return EE_SHARE_NO_ROOM;
    int i = 0;
    for (const auto& [id, entry] : *objects)
        out.data[i++] = id;
    out.count = n;
    return n;
}

// Returns the number copied, at most n. GetIdCount gives the total, but it takes the lock
// separately, so the store may change between the two calls.
int CNetDataShare::GetIds(int type, int* ids, int n)
{
    CAutoLock hold(&m_dataLock);
    const Objects* objects = GetType(type);
    if (objects == nullptr || ids == nullptr)
        return 0;
    int copied = 0;
    for (auto it = objects->begin(); it != objects->end() && copied < n; ++it)
        ids[copied++] = it->first;
    return copied;
}

// Gives -1 both for a missing object and for one without a parent.
int CNetDataShare::GetParentId(int type, int id)
{
    CAutoLock hold(&m_dataLock);
    const SShareEntry* entry = GetData(type, id, 0);
    return entry != nullptr ? entry->parentId : -1;
}

int CNetDataShare::GetParentIds(int type, std::map<int, int>& out)
{
    CAutoLock hold(&m_dataLock);
    if (const Objects* objects = GetType(type))
        for (const auto& [id, entry] : *objects)
            out[id] = entry.parentId;
    // The map is not cleared first, so the count includes entries that the caller left in it.
    return static_cast<int>(out.size());
}

int CNetDataShare::GetAllParentIds(std::map<int, std::map<int, int>>& out)
{
    CAutoLock hold(&m_dataLock);
    for (const auto& [type, objects] : m_data)
        for (const auto& [id, entry] : objects)
            out[type][id] = entry.parentId;
    return static_cast<int>(out.size());
}

// Reads the parent index that LinkParent maintains rather than walking the objects, and appends to
// out without clearing it.
int CNetDataShare::GetChildIds(int type, int parentId, std::list<int>& out)
{
    CAutoLock hold(&m_dataLock);
    const auto types = m_parentIndex.find(type);
    if (types == m_parentIndex.end())
        return EE_SHARE_ABSENT;
    const auto parent = types->second.find(parentId);
    if (parent == types->second.end())
        return EE_SHARE_ABSENT;
    for (const auto& [child, keyIndex] : parent->second)
        out.push_back(child);
    return 0;
}

// Compares the parent id stored in each object and does not use the parent index. Only the keys of
// parents matter; a key of -1 selects objects without a parent.
int CNetDataShare::GetIdsWithParentIn(int type, std::list<int>& out, const std::map<int, int>& parents)
{
    CAutoLock hold(&m_dataLock);
    if (const Objects* objects = GetType(type))
        for (const auto& [id, entry] : *objects)
            if (parents.count(entry.parentId) != 0)
                out.push_back(id);
    return 0;
}

int CNetDataShare::FindIdByValue(int type, const char* name, const char* text)
{
    int id = -1;
    int count = 1;
    // Room for one id together with stopWhenFull ends the search at the first match, and -1 is
    // returned when there is none.
    return FindIds(type, &id, &count, 1, false, 0, true, name, text) > 0 ? id : -1;
}

int CNetDataShare::FindIdByValue(int type, const char* name, int value)
{
    char text[31];
    std::snprintf(text, sizeof text, "%d", value);
    return FindIdByValue(type, name, text);
}

int CNetDataShare::FindChildIdByValue(int type, int parentId, const char* name, const char* text)
{
    int id = -1;
    int count = 1;
    return FindIds(type, &id, &count, 1, true, parentId, true, name, text) > 0 ? id : -1;
}

int CNetDataShare::FindChildIdByValue(int type, int parentId, const char* name, int value)
{
    char text[31];
    std::snprintf(text, sizeof text, "%d", value);
    return FindChildIdByValue(type, parentId, name, text);
}

int CNetDataShare::FindIdsByValue(int type, int* ids, int* inoutCount, const char* name, const char* text,
                                  int stopWhenFull)
{
    return FindIds(type, ids, inoutCount, stopWhenFull, false, 0, true, name, text);
}

int CNetDataShare::FindIdsByParent(int type, int* ids, int* inoutCount, int parentId, int stopWhenFull)
{
    return FindIds(type, ids, inoutCount, stopWhenFull, true, parentId, false, nullptr, nullptr);
}

int CNetDataShare::FindIdsByParentAndValue(int type, int* ids, int* inoutCount, int parentId, const char* name,
                                           const char* text, int stopWhenFull)
{
    return FindIds(type, ids, inoutCount, stopWhenFull, true, parentId, true, name, text);
}

int CNetDataShare::FindIds(int type, int* ids, int* inoutCount, int stopWhenFull, bool byParent, int parentId,
                           bool byValue, const char* name, const char* text)
{
    if (inoutCount == nullptr)
        return EE_BAD_PARAM;
    // The count is capacity on the way in and the number of ids written on the way out. With 5
    // matches and a capacity of 3, 3 ids are written and 5 is returned, or 3 when stopWhenFull is
    // set. With ids null the matches are counted and the count stays 0.
    const int capacity = *inoutCount;
    *inoutCount = 0;
    CAutoLock hold(&m_dataLock);
    const Objects* objects = GetType(type);
    if (objects == nullptr)
        return 0;
    int matches = 0;
    for (const auto& [id, entry] : *objects) {
        if (byParent && entry.parentId != parentId)
            continue;
        if (byValue) {
            const SShareItem* item = entry.Find(name);
            if (item == nullptr || !Equal(item->value, text))
                continue;
        }
        if (ids != nullptr && *inoutCount < capacity)
            ids[(*inoutCount)++] = id;
        ++matches;
        // Tested after counting, so with a capacity of 0 the search still ends at the first match
        // and returns 1.
        if (stopWhenFull && matches >= capacity)
            break;
    }
    return matches;
}

unsigned CNetDataShare::CollectNewValues(int type, std::map<int, char*>& inout, const char* name, unsigned since)
{
    // With since at 100 nothing is looked up before Now() reaches 103. The sum is made in 64 bits
    // so that it cannot wrap for a since close to the top of its range.
    if (static_cast<std::uint64_t>(Now()) < static_cast<std::uint64_t>(since) + 3)
        return since;
    unsigned latest = since;
    CAutoLock hold(&m_dataLock);
    const Objects* objects = GetType(type);
    if (objects == nullptr)
        return since;
    // Only ids that the caller has put in the map are looked up; those without a newer value keep
    // the copy they have. The result is meant to be passed as since in the next call.
    for (auto& [id, copy] : inout) {
        const auto found = objects->find(id);
        if (found == objects->end())
            continue;
        const SShareItem* item = found->second.Find(name);
        if (item == nullptr || item->updateTime <= since)
            continue;
        // Values in the map come from the store alone (FreeCollectedValues frees them all), so the
        // copy of an earlier call is freed here rather than lost.
        delete[] copy;
        copy = OS::StrDup(item->value.c_str());
        if (item->updateTime > latest)
            latest = item->updateTime;
    }
    return latest;
}

void CNetDataShare::FreeCollectedValues(std::map<int, char*>& inout)
{
    for (auto& [id, copy] : inout) {
        delete[] copy;
        // Nulling the pointer makes a second call harmless and leaves the ids in place, so the map
        // can go back to CollectNewValues.
        copy = nullptr;
    }
}

bool CNetDataShare::FindItem(int type, int id, const char* name, SShareItem& out)
{
    CAutoLock hold(&m_dataLock);
    const SShareItem* item = FindItemNoLock(type, id, name);
    if (item == nullptr)
        return false;
    out = *item;
    return true;
}

OS::SZString CNetDataShare::PeekValue(int type, int id, const char* name, const char* dflt)
{
    CAutoLock hold(&m_dataLock);
    const SShareItem* item = FindItemNoLock(type, id, name);
    // The value is copied while the lock is held, so the caller's string does not depend on the
    // key staying in the store.
    return item != nullptr ? item->value : OS::SZString(dflt);
}

int CNetDataShare::PeekIntValue(int type, int id, const char* name, int dflt)
{
    CAutoLock hold(&m_dataLock);
    return GetEntryIntValue(GetData(type, id, 0), name, dflt);
}

// The caller's guard takes the lock and keeps it after the return. The entry pointer may be used
// only while that guard holds, since another thread could otherwise remove the object.
SShareEntry* CNetDataShare::LockGetData(CAutoLock& guard, int type, int id, int create)
{
    guard.SetLock(&m_dataLock);
    return GetData(type, id, create);
}

SShareEntry* CNetDataShare::GetData(int type, int id, int create)
{
    // Only the low byte of create counts, so 0x100 behaves like 0. A newly made object is marked
    // changed, but no message about it goes to the owner. The caller holds m_dataLock.
    if ((create & 0xFF) != 0) {
        Objects& objects = m_data[type];
        const auto [it, made] = objects.try_emplace(id);
        if (made)
            it->second.changed = 1;
        return &it->second;
    }
    Objects* objects = GetType(type);
    if (objects == nullptr)
        return nullptr;
    const auto found = objects->find(id);
    return found != objects->end() ? &found->second : nullptr;
}

// As with LockGetData, the result is good only while the guard holds the lock.
CNetDataShare::Objects* CNetDataShare::LockGetType(CAutoLock& guard, int type)
{
    guard.SetLock(&m_dataLock);
    return GetType(type);
}

CNetDataShare::Objects* CNetDataShare::GetType(int type)
{
    const auto found = m_data.find(type);
    return found != m_data.end() ? &found->second : nullptr;
}

SShareItem* CNetDataShare::FindItemNoLock(int type, int id, const char* name)
{
    return FindEntryItem(GetData(type, id, 0), name);
}

// Accepts a null entry, so callers can pass on the result of GetData without checking it.
SShareItem* CNetDataShare::FindEntryItem(SShareEntry* entry, const char* name, int* index)
{
    return entry != nullptr ? entry->Find(name, index) : nullptr;
}

// The pointer leads into the stored value, so it must not be kept once the lock is released or the
// key is written again.
const char* CNetDataShare::GetEntryValue(SShareEntry* entry, const char* name, const char* dflt)
{
    const SShareItem* item = FindEntryItem(entry, name);
    return item != nullptr ? item->value.c_str() : dflt;
}

int CNetDataShare::GetEntryIntValue(SShareEntry* entry, const char* name, int dflt)
{
    const SShareItem* item = FindEntryItem(entry, name);
    return item != nullptr ? std::atoi(item->value.c_str()) : dflt;
}

void CNetDataShare::PostEvent(int target, int type, int id, int kind, const char* text, int sendNow)
{
    int eventId;
    {
        CAutoLock hold(&m_eventLock);
        // Ids run from 1 to INT_MAX and start over at 1. Zero is left out because FetchEvents
        // takes a maxId of 0 as no limit.
        m_eventCounter = m_eventCounter >= INT_MAX || m_eventCounter < 0 ? 1 : m_eventCounter + 1;
        eventId = m_eventCounter;
        SShareEvent& event = m_events[eventId];
        event.target = target;
        event.kind = kind;
        event.dataType = type;
        event.objectId = id;
        event.text = OrEmpty(text);
        // Zero stands for not yet fetched, which makes the event due at once in FetchEvents.
        event.lastSent = 0;
    }
    // The notice goes out after m_eventLock is released and carries the event id, whereas the
    // periodic notice carries 0.
    if (sendNow)
        SendEventNotice(target, eventId);
}

void CNetDataShare::PostEvent(int target, int type, int id, int kind, int sendNow)
{
    PostEvent(target, type, id, kind, "", sendNow);
}

// The number travels as text, so an org of 7 is stored as org=7 in an event of kind 1.
void CNetDataShare::PostKind1Org(int target, int type, int id, int org, int sendNow)
{
    char text[32];
    std::snprintf(text, sizeof text, "org=%d", org);
    PostEvent(target, type, id, 1, text, sendNow);
}

void CNetDataShare::PostKind1(int target, int type, int id, int sendNow)
{
    PostEvent(target, type, id, 1, "", sendNow);
}

void CNetDataShare::PostKind2Org(int target, int type, int id, int org, int sendNow)
{
    char text[32];
    std::snprintf(text, sizeof text, "org=%d", org);
    PostEvent(target, type, id, 2, text, sendNow);
}

void CNetDataShare::PostKind2(int target, int type, int id, int sendNow)
{
    PostEvent(target, type, id, 2, "", sendNow);
}

void CNetDataShare::PostKind3(int target, int type, int id, int sendNow)
{
    PostEvent(target, type, id, 3, "", sendNow);
}

void CNetDataShare::PostUpdateTime(int target, int type, const char* time, int sendNow)
{
    char text[64];
    // The prefix takes 11 of the 63 usable characters, so a time longer than 52 characters is cut.
    std::snprintf(text, sizeof text, "updatetime=%s", OrEmpty(time));
    PostEvent(target, type, 0, 3, text, sendNow);
}

int CNetDataShare::FetchEvents(int target, std::map<int, SShareEvent>& out, int maxId)
{
    const auto now = static_cast<std::uint32_t>(Now());
    CAutoLock hold(&m_eventLock);
    for (auto& [id, event] : m_events) {
        // An event above maxId waits for a later fetch, and 0 sets no limit.
        if (maxId != 0 && id > maxId)
            continue;
        if (event.target.Value() != target)
            continue;
        // An event fetched recently is held back; if it has not been acknowledged after
        // kEventResendSeconds, it is handed out again. Receivers must therefore cope with seeing
        // the same event id twice.
        if (event.lastSent != 0 && now - event.lastSent <= kEventResendSeconds)
            continue;
        event.lastSent = now;
        out[id] = event;
    }
    return 0;
}

int CNetDataShare::AckEvents(const std::list<int>& ids)
{
    CAutoLock hold(&m_eventLock);
    // Ids that are no longer stored are passed over, so acknowledging twice does no harm.
    for (const int id : ids)
        m_events.erase(id);
    return 0;
}

int CNetDataShare::NextMsgSeq()
{
    int current = m_msgSeq.load();
    int next;
    do {
        // A failed exchange reloads current, so next is worked out afresh and two threads cannot
        // take the same step of the sequence. After INT_MAX, or from a negative seed, it continues
        // at 1.
        next = current >= INT_MAX || current < 0 ? 1 : current + 1;
    } while (!m_msgSeq.compare_exchange_weak(current, next));
    return next;
}

// A writer without flags on the key counts as not writable, which is stricter than the test in
// SetItemValue.
bool CNetDataShare::WritableBy(const SShareItem& item, int writer)
{
    const auto flags = item.users.find(writer);
    return flags != item.users.end() && flags->second.writable;
}

void CNetDataShare::LinkParent(int type, int id, SShareEntry& entry, int keyIndex, const char* text)
{
    // Also when the key is new: an "XParentId" removed beside other keys left its link in place,
    // and the object would otherwise stay listed under its former parent as well.
    if (entry.parentId != -1)
        UnlinkParent(type, entry.parentId, id);
    // When object 9 moves from parent 4 to 6, its link under 4 has just been dropped, and it is
    // now listed under 6 with the index of its key. Text that does not start with a number gives
    // parent 0.
    entry.parentId = std::atoi(OrEmpty(text));
    m_parentIndex[type][entry.parentId][id] = keyIndex;
}

void CNetDataShare::PostKeyWritten(int sender, int isNew, int type, int id, const char* name, const char* value)
{
    const char* text = OrEmpty(value);
    // The message carries both this object and a pointer to its bytes, so the two have to travel
    // together for the pointer to stay good.
    auto* data = new XData(text, static_cast<int>(std::strlen(text)), 1);
    SendMsg(GetOwnerHandle(),
            XMSG::NewMsgFrom(sender, XMSG_SHARE_KEY_WRITTEN, isNew, type, id, data->Data(), name, data));
}

void CNetDataShare::PostObjectNew(int sender, int type, int id)
{
    SendMsg(GetOwnerHandle(), XMSG::NewMsgFrom(sender, XMSG_SHARE_OBJECT_NEW, type, id));
}

void CNetDataShare::ApplyDelay(int delay)
{
    if (delay < 0)
        return;
    // The clock is moved back, never forward. With Now() at 100 and delay 0, t is 99, so a clock
    // at 100 becomes 99 and the next unforced pass is due a second sooner. The caller holds
    // m_dataLock, which guards the clock.
    const std::int64_t t = Now() + delay - 1;
    if (m_notifyClock > t)
        m_notifyClock = t;
}

// The result of SendMsg is passed on because CheckNotify takes a negative one as a sign to drop
// the events of that target.
int CNetDataShare::SendEventNotice(int target, int param1)
{
    return SendMsg(XHandle(target), XMSG::NewMsg(XMSG_SHARE_EVENTS, param1));
}

}  // namespace XBASIC
