// The shared key-value store: text values addressed by data type, object id and key name, with
// per-user flags that decide which changes a user (a message-object handle) is told of and which
// keys it may write from the network, a parent index built from the key "XParentId", and a list
// of notices addressed to handles. Abstract: its two sides below, CNetDataCenter and CNetDataUser,
// add the update and sending operations.
// Threads: any thread may call any operation. The data lock guards the data, the user flags and
// the parent index; the event lock the event list. Lock order: data lock, then event lock, then
// (inside SendMsg) the receiver's table lock. Both locks are re-entrant. Operations documented
// as taking no lock expect the caller to hold the data lock (through LockGetData or LockGetType).
#pragma once

#include "base/Lock.h"
#include "base/XHandle.h"
#include "strings/SZString.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace XBASIC {

// Message ids the store sends (its two sides below say when).
enum : int {
    // To the owner: a key was written. Sender the writer, param1 1 new / 0 changed, param2 data
    // type, param3 object id, string the key name, data and object (XData) the value.
    XMSG_SHARE_KEY_WRITTEN = 40,
    // To the owner: an object was made. Sender the writer, param1 data type, param2 object id.
    XMSG_SHARE_OBJECT_NEW = 120,
    // To a user or the centre: the changes it is owed. Sender the owner, param4 the message
    // sequence, object an XShareMsg.
    XMSG_SHARE_CHANGES = 603,
    // To the target of events: sender -1, param1 an event id (immediate notice) or 0.
    XMSG_SHARE_EVENTS = 614,
};

// Result codes of the store.
enum : int {
    // A write refused: the writer may not write the key.
    EE_SHARE_REFUSED = -1018,
    // Data type, object or key absent.
    EE_SHARE_ABSENT = -99990,
    // A caller's buffer too small, or no memory.
    EE_SHARE_NO_ROOM = -99981,
};

struct SShareUserFlags {
    // 1 while a change of the key waits to be sent to the user.
    int pending = 1;
    // The user is told of changes made by others.
    bool notify = true;
    // The user may change the key from the network.
    bool writable = false;
};

// One key. The name is fixed when the key is made.
struct SShareItem {
    XHandle writer;
    OS::SZString value;
    // Seconds since system start of the last change.
    std::uint32_t updateTime = 0;
    std::map<int, SShareUserFlags> users;

    const OS::SZString& Name() const { return m_name; }

private:
    friend class SShareEntry;
    OS::SZString m_name;
};

// One object: its keys by key index, found by name through a hash index of their names (views of
// the names the keys hold, which never move: an entry is moved whole, never copied).
class SShareEntry {
public:
    using Keys = std::map<int, SShareItem>;

    SShareEntry() = default;
    SShareEntry(const SShareEntry&) = delete;
    SShareEntry& operator=(const SShareEntry&) = delete;
    SShareEntry(SShareEntry&&) = default;
    SShareEntry& operator=(SShareEntry&&) = default;

    // 1 when a user flag of one of its keys was marked pending since a sending pass scanned it.
    int changed = 0;
    // -1 while the object has no parent link.
    int parentId = -1;

    // The key of that name, or null; index gets its key index.
    SShareItem* Find(const char* name, int* index = nullptr);
    const SShareItem* Find(const char* name, int* index = nullptr) const;
    // Makes a key with an empty value: its index is the number of keys, or, when a removal left
    // that index in use, one that no key of the object uses.
    SShareItem& Add(const char* name, int* index = nullptr);
    bool Remove(int index);

    // Keys in key-index order; their values and flags may be changed, not the set of keys.
    Keys::iterator begin() { return m_keys.begin(); }
    Keys::iterator end() { return m_keys.end(); }
    Keys::const_iterator begin() const { return m_keys.begin(); }
    Keys::const_iterator end() const { return m_keys.end(); }
    std::size_t size() const { return m_keys.size(); }
    bool empty() const { return m_keys.empty(); }

private:
    Keys m_keys;
    std::unordered_map<std::string_view, int> m_byName;
};

// Output holder of GetIds.
struct SIntArray {
    SIntArray() = default;
    ~SIntArray() { delete[] data; }
    SIntArray(const SIntArray&) = delete;
    SIntArray& operator=(const SIntArray&) = delete;

    // n when the array holds room for n already; else a new zeroed array of n ints with count 0:
    // n, or -99981 without memory.
    int Reserve(int n);
    // With adopt: takes src (from new[]) as the array. Without: copies n ints into room for them.
    // count = n, or 0 when there was nothing to take. 0.
    int Assign(int* src, int n, int adopt);

    int capacity = 0;
    int count = 0;
    int* data = nullptr;
};

// A notice for a handle (kind 1, 2 = object removed, or 3), fetched and acknowledged by the
// worker that carries it to the peer.
struct SShareEvent {
    XHandle target;
    int kind = 0;
    int dataType = 0;
    int objectId = 0;
    OS::SZString text;
    // Seconds since system start of the last fetch; 0: never fetched.
    std::uint32_t lastSent = 0;
};

class CNetDataShare {
public:
    using Objects = std::map<int, SShareEntry>;

    CNetDataShare();
    virtual ~CNetDataShare();
    CNetDataShare(const CNetDataShare&) = delete;
    CNetDataShare& operator=(const CNetDataShare&) = delete;

    // Writes (each side says who may write what). The int forms print the value with "%d".
    int UpdateDataByNetInt(int writer, int type, int id, const char* name, int value, int delay, int sendFlag);
    virtual int UpdateDataByNet(int writer, int type, int id, const char* name, const char* text, int delay,
                                int sendFlag) = 0;
    int UpdateDataByLocalInt(int type, int id, const char* name, int value, int delay, int sendFlag);
    virtual int UpdateDataByLocal(int type, int id, const char* name, const char* text, int delay, int sendFlag) = 0;

    // Subscriptions. For every key k of the object: notify unless bit k of noNotifyMask is set,
    // writable when bit k of writableMask is set (keys 32 and above: bits clear). New flags and
    // flags whose notify turned on become pending and are counted. The count, or -1239510 when
    // the object does not exist.
    virtual int SetUserMask(int user, int type, int id, unsigned noNotifyMask, unsigned writableMask);
    // 0, or -1239510 when the key does not exist; pending keeps its value.
    virtual int SetUserKeyFlags(int user, int type, int id, const char* name, int writable, int notify);
    // The number of keys of the object that hold flags of the user.
    virtual int GetUserKeyCount(int type, int id, int user);
    // Removes the user's flags everywhere; the number of keys that held them.
    virtual int RemoveUser(int user);
    // Does nothing here.
    virtual void OnShareDataReply(int handle, const void* rows);
    virtual void OnReserved();
    // Sending passes (each side says what it sends).
    virtual void CheckNotify(int force) = 0;
    virtual void NotifyUser(int user) = 0;
    // RemoveUser without locking.
    virtual int RemoveUserNoLock(int user);

    void SetOwnerHandle(int handle) { m_owner.store(handle); }
    XHandle GetOwnerHandle() const { return XHandle(m_owner.load()); }
    // Values of 0 or less leave that interval unchanged. 0.
    int SetIntervals(int notifyInterval, int secondInterval);

    // Local writes without notification, no lock of their own. SetItemValue: 1 changed, 0
    // unchanged (the writer is recorded all the same), -1018 when the writer holds flags on the
    // key that do not let it write. Users that want notices of it (the writer excepted) become
    // pending, and the object is marked changed when any did.
    int SetItemValue(int writer, SShareEntry& entry, SShareItem& item, const char* text);
    int SetItemValue(int writer, SShareEntry& entry, SShareItem& item, int value);
    // Finds or makes the key, then SetItemValue. The parent index is not maintained.
    int SetEntryValue(int writer, SShareEntry& entry, const char* name, const char* text);
    int SetEntryValue(int writer, SShareEntry& entry, const char* name, int value);
    // Writes the key of every object of the list (made on demand) with writer 0; no message. 0.
    int SetValueForIds(int type, const std::list<int>& ids, const char* name, const char* text);
    int SetValueForIds(int type, const std::map<int, int>& ids, const char* name, const char* text);
    // 1 removed, 0 no such key, -99990 no such data type or object. The object stays.
    int RemoveKey(int type, int id, const char* name);
    // Removes the object. flags non-zero: every user with flags on it gets a kind-2 event, sent
    // at once when bit 1 (2) is set.
    void RemoveData(int type, int id, int flags);
    // Empties the data and the parent index; the event list stays.
    void ClearData();
    // Every object changed, every user flag pending. 0.
    int MarkAllPending();
    // Erases id from the parent's children (and the emptied levels). No lock of its own.
    void UnlinkParent(int type, int parentId, int id);

    // Reads that copy, under the data lock.
    // The value's full length (the copy is cut to size - 1 characters); -99999 for a null buffer
    // or size <= 0; -99990 (buf[0] = 0) when the key is absent.
    int GetValue(int type, int id, const char* name, char* buf, int size);
    // out gets the value when the key exists (else it is left as it was); returns out's text.
    const char* GetValue(int type, int id, const char* name, OS::SZString& out);
    // dflt when absent, 0 for an empty value, else atoi.
    int GetIntValue(int type, int id, const char* name, int dflt);
    int GetXBJState(int type, int id);
    // For the first n names: out[i] of every name found among the keys; the number found, -1 when
    // the object does not exist.
    int GetIntValues(int type, int id, const char* const names[], int out[], int n);
    int GetValues(int type, int id, const char* const names[], OS::SZString out[], int n);
    // "name;" for every key in key-index order into buf: 0; *len gets the text's length, and
    // -99981 when that is not below the capacity *len held (buf untouched); -99999 for nulls.
    int GetKeyNames(int type, int id, char* buf, int* len);
    bool HasKey(int type, int id, const char* name);
    int GetIdCount(int type);
    // The object ids in ascending order: their number; 0 (out untouched) for none; -99981 when
    // out cannot hold them.
    int GetIds(int type, SIntArray& out);
    int GetIds(int type, int* ids, int n);
    // -1 when absent.
    int GetParentId(int type, int id);
    int GetParentIds(int type, std::map<int, int>& out);
    int GetAllParentIds(std::map<int, std::map<int, int>>& out);
    // Appends the children from the parent index: 0, or -99990 when it has no such parent.
    int GetChildIds(int type, int parentId, std::list<int>& out);
    int GetIdsWithParentIn(int type, std::list<int>& out, const std::map<int, int>& parents);
    // The first object id with a key name holding text; -1 when none.
    int FindIdByValue(int type, const char* name, const char* text);
    int FindIdByValue(int type, const char* name, int value);
    int FindChildIdByValue(int type, int parentId, const char* name, const char* text);
    int FindChildIdByValue(int type, int parentId, const char* name, int value);
    // Every match counts; up to *inoutCount ids are stored, and *inoutCount becomes the number
    // stored. stopWhenFull ends the walk once the matches reach that capacity. The match count.
    int FindIdsByValue(int type, int* ids, int* inoutCount, const char* name, const char* text, int stopWhenFull);
    int FindIdsByParent(int type, int* ids, int* inoutCount, int parentId, int stopWhenFull);
    int FindIdsByParentAndValue(int type, int* ids, int* inoutCount, int parentId, const char* name, const char* text,
                                int stopWhenFull);
    // For every object of inout whose key name changed after since: inout[id] = a new[] copy of
    // the value (one made by an earlier call is freed first). The latest update time copied, or
    // since; since alone, without looking, less than 3 s after it.
    unsigned CollectNewValues(int type, std::map<int, char*>& inout, const char* name, unsigned since);
    static void FreeCollectedValues(std::map<int, char*>& inout);

    // A copy of the key, under the data lock: true when it exists.
    bool FindItem(int type, int id, const char* name, SShareItem& out);
    // The value (a copy), or dflt when absent, under the data lock.
    OS::SZString PeekValue(int type, int id, const char* name, const char* dflt);
    int PeekIntValue(int type, int id, const char* name, int dflt);

    // Reads that hand out pointers into the store, valid while the data lock is held: the Lock
    // forms take it into the caller's guard, the others expect the caller to hold it.
    SShareEntry* LockGetData(CAutoLock& guard, int type, int id, int create);
    // The object; made (changed = 1) when absent and the low byte of create is not 0.
    SShareEntry* GetData(int type, int id, int create);
    Objects* LockGetType(CAutoLock& guard, int type);
    Objects* GetType(int type);
    SShareItem* FindItemNoLock(int type, int id, const char* name);
    static SShareItem* FindEntryItem(SShareEntry* entry, const char* name, int* index = nullptr);
    static const char* GetEntryValue(SShareEntry* entry, const char* name, const char* dflt);
    static int GetEntryIntValue(SShareEntry* entry, const char* name, int dflt);

    // Events. PostEvent stores {target, kind, type, id, text} under the next event id and, with
    // sendNow, sends 614 with that id to the target.
    void PostEvent(int target, int type, int id, int kind, const char* text, int sendNow);
    void PostEvent(int target, int type, int id, int kind, int sendNow);
    void PostKind1Org(int target, int type, int id, int org, int sendNow);
    void PostKind1(int target, int type, int id, int sendNow);
    void PostKind2Org(int target, int type, int id, int org, int sendNow);
    void PostKind2(int target, int type, int id, int sendNow);
    void PostKind3(int target, int type, int id, int sendNow);
    void PostUpdateTime(int target, int type, const char* time, int sendNow);
    // The target's events up to maxId (0: all) not fetched in the last 15 s; each one's fetch time
    // becomes now. 0.
    int FetchEvents(int target, std::map<int, SShareEvent>& out, int maxId);
    // Erases the listed events. 0.
    int AckEvents(const std::list<int>& ids);
    // The next message sequence (1 after the largest int).
    int NextMsgSeq();

    // The store file (NetDataShareFile.cpp). SaveFile writes every key as a "DataKey=type,id,name"
    // line and a "DataValue=<Base64 of the value>" line, each ended by CR LF, into a new file
    // beside path that replaces it once it is on disk: 0, -1 when it cannot be written or
    // replaced (path then unchanged). LoadFile merges such a file into the store (120 for each
    // object, 40 for each key, to the owner with sender -1): 0, also when a bad pair ended it;
    // -1 when the file cannot be read.
    int SaveFile(const char* path);
    int LoadFile(const char* path);

    // Seconds since system start as the store counts them.
    static std::int64_t Now();
    // An event is fetched (and announced by the centre's pass) again once more than this many
    // seconds passed since its last fetch.
    static constexpr std::uint32_t kEventResendSeconds = 15;

protected:
    // Null texts count as empty.
    static const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }
    // Whether the writer may write the item from the network: its flags on the key exist and are
    // writable.
    static bool WritableBy(const SShareItem& item, int writer);
    // Sets the object's parent link from a written "XParentId" key, after removing the link it had.
    void LinkParent(int type, int id, SShareEntry& entry, int keyIndex, const char* text);
    // Posts 40 or 120 to the owner.
    void PostKeyWritten(int sender, int isNew, int type, int id, const char* name, const char* value);
    void PostObjectNew(int sender, int type, int id);
    // The delay rule of the update operations: a non-negative delay brings the notify clock
    // forward to now + delay - 1.
    void ApplyDelay(int delay);
    // Sends 614 with param1 to target.
    static int SendEventNotice(int target, int param1);

    CLock m_dataLock;
    // Under the data lock.
    int m_notifyInterval = 10;
    std::int64_t m_notifyClock;
    std::map<int, Objects> m_data;
    int m_secondInterval = 60;
    std::map<int, std::map<int, std::map<int, int>>> m_parentIndex;

    // Starts at the calendar time in seconds; advanced by NextMsgSeq.
    std::atomic<int> m_msgSeq;

    CLock m_eventLock;
    // Under the event lock.
    int m_eventCounter = 0;
    std::map<int, SShareEvent> m_events;

private:
    int FindIds(int type, int* ids, int* inoutCount, int stopWhenFull, bool byParent, int parentId, bool byValue,
                const char* name, const char* text);

    std::atomic<int> m_owner{0};
};

// The text an outside key or value takes in a printed line: control bytes, backslashes and bytes
// above 0x7E written as \xNN, at most 256 characters of it.
std::string PrintableText(const char* text);

// The side of the store that serves many users: peers write existing keys they were made writable
// for, local writes (writer 0) create what they need, and every user that holds flags on a changed
// key gets its own message 603 with what it is owed.
class CNetDataCenter : public CNetDataShare {
public:
    // 1 new key, 2 changed key, 0 unchanged, -1018 refused. Writer 0 is the local side and may make
    // the data type, the object (120 to the owner when sendFlag is set) and the key. Any other
    // writer is a peer: it may only change an existing key on which its flags are writable.
    // With sendFlag set a change posts 40 to the owner. "XParentId" keeps the parent index.
    int UpdateDataByNet(int writer, int type, int id, const char* name, const char* text, int delay,
                        int sendFlag) override;
    // UpdateDataByNet with writer 0.
    int UpdateDataByLocal(int type, int id, const char* name, const char* text, int delay, int sendFlag) override;
    // At most once per notify interval unless forced: each user's pending changes of changed
    // objects go out in one 603 (a user whose 603 cannot be delivered loses its flags); then every
    // target of events not fetched in the last 15 s gets 614 with param1 0 (a target that cannot
    // be reached loses its events).
    void CheckNotify(int force) override;
    // Sends the user its pending changes now (keys it wants notices of), and 614 when it has
    // events.
    void NotifyUser(int user) override;
};

// The side of the store that reports to one centre: local writes are collected and sent in one
// message 603 to the centre handle, and writes that came from the centre are not sent back.
class CNetDataUser : public CNetDataShare {
public:
    // 1 new key, 2 changed key, 0 unchanged, -1018 refused. The local side (writer 0) and the
    // centre (the centre handle) may make data types, objects and keys; any other writer may only
    // change an existing key on which its flags are writable. The centre's flags on the key stop
    // being pending. With sendFlag set: 120 for a new object, 40 for a change, to the owner.
    int UpdateDataByNet(int writer, int type, int id, const char* name, const char* text, int delay,
                        int sendFlag) override;
    // Changes an existing key and marks it pending for the centre: 1 changed, 0 unchanged, -99990
    // no such key. No message; sendFlag is not used.
    int UpdateDataByLocal(int type, int id, const char* name, const char* text, int delay, int sendFlag) override;
    // When due (or forced): the keys pending for the centre go out in one 603 to the centre
    // handle, and 614 follows when any event is stored.
    void CheckNotify(int force) override;
    // CheckNotify(1).
    void NotifyUser(int user) override;

    // Whose writes count as the centre's; 0x7FFFFFFF until set.
    void SetCenterHandle(int handle) { m_center.store(handle); }
    int GetCenterHandle() const { return m_center.load(); }

private:
    std::atomic<int> m_center{XHandle::kDefault};
};

}  // namespace XBASIC
