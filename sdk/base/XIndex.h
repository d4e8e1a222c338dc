// Handle tables: a table of slots with generations, so that a handle whose object has gone never
// reaches a newer object in the same slot; the group of eight tables; the process-wide tables.
#pragma once

#include "base/Lock.h"
#include "base/XHandle.h"

namespace XBASIC {

// Any thread, except GetNext, ResetCursor and Get, which take no lock and serve single-threaded
// walks only. The table stores plain pointers and takes no reference.
class CXIndex {
public:
    static constexpr int kMaxSlots = 0xFFFFF;
    static constexpr int kGrowth = 1024;

    CXIndex(int table, int slots);
    virtual ~CXIndex();
    CXIndex(const CXIndex&) = delete;
    CXIndex& operator=(const CXIndex&) = delete;

    // Never shrinks; new slots start with generation table + 8. Returns 0.
    int Resize(int table, int slots);
    // The new handle, or 0 when the table is full (prints "CIndex-Out-Max-Size\r\n").
    XHandle Add(void* object);
    int IsValid(XHandle handle);
    // With a valid handle: returns its object and keeps the lock entered until UnLock.
    // Otherwise: null, lock not held.
    void* LockGet(XHandle handle);
    void UnLock(XHandle handle);
    // Takes the object out and retires every handle of its slot; null when the handle names none.
    void* Remove(XHandle handle);

    void* GetNext(XHandle& handle);
    void ResetCursor() { m_cursor = 0; }
    void* Get(XHandle handle);

    int GetTableNumber() const { return m_table; }
    // Number of slots, under the lock.
    int GetCount();
    // Number of registered objects, under the lock (a walk over the slots).
    int GetUsedCount();

private:
    struct Slot {
        int generation;
        void* object;
    };
    bool Matches(XHandle handle) const;

    int m_table;
    int m_cursor = 0;
    CLock m_lock;
    Slot* m_slots = nullptr;
    int m_count = 0;
    int m_searchStart = 0;
};

// Eight tables behind one entry point: Add spreads objects round-robin over them; the other
// operations go to the table named by the handle. Any thread.
class CXIndexGroup {
public:
    explicit CXIndexGroup(int slotsPerTable);
    ~CXIndexGroup();
    CXIndexGroup(const CXIndexGroup&) = delete;
    CXIndexGroup& operator=(const CXIndexGroup&) = delete;

    XHandle Add(void* object);
    void* Remove(XHandle handle);
    void* LockGet(XHandle handle);
    void UnLock(XHandle handle);
    CXIndex& Table(int number) { return *m_tables[number & 7]; }

private:
    CXIndex* m_tables[8];
    CLock m_lock;
    int m_next = 0;
};

// The process-wide tables, built on first use and never destroyed (threads may use them at exit).
// Object table k (0..7, 512 slots each) holds message objects.
CXIndex& GetObjectTable(int k);
// The message-id table (number 0, 4096 slots) holds XMSG pointers under their id-handles.
CXIndex& GetMsgIdTable();
// The socket layers' I/O items (8 x 64).
CXIndexGroup& GetIOItemTable();

}  // namespace XBASIC
