/*
 * Turns object pointers into handles and back. A table puts the object in a free slot and packs
 * slot, generation and table number into the handle; removal raises the slot's generation, so
 * handles given out earlier stop matching. LockGet keeps the table locked until UnLock, so the
 * object cannot be removed through Remove by another thread meanwhile. A group spreads objects
 * over eight tables, and the process-wide tables are built on first use.
 */
#include "base/XIndex.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace XBASIC {

CXIndex::CXIndex(int table, int slots) : m_table(table)
{
    Resize(table, slots);
}

CXIndex::~CXIndex()
{
    m_count = 0;
    delete[] m_slots;
}

int CXIndex::Resize(int table, int slots)
{
    CAutoLock hold(&m_lock);
    m_table = table;
    m_searchStart = 0;
    // A table only grows; a smaller or equal count leaves the slots alone, though the search start
    // goes back to 0.
    if (slots > m_count) {
        Slot* grown = new Slot[slots];
        // Starting at table + 8 keeps the first handle from being 0, which means failure: slot 0
        // of table 0 gives 8 << 20, or 0x800000.
        for (int i = 0; i < slots; ++i)
            grown[i] = Slot{table + 8, nullptr};
        if (m_count > 0)
            std::memcpy(grown, m_slots, sizeof(Slot) * m_count);
        delete[] m_slots;
        m_slots = grown;
        m_count = slots;
    }
    return 0;
}

XHandle CXIndex::Add(void* object)
{
    XHandle handle = 0;
    {
        CAutoLock hold(&m_lock);
        int last = m_searchStart;
        // Probes at most one full lap from the slot after the last one used, so a freed slot is
        // not taken again at once while others are free.
        for (int probed = 0, i = m_searchStart; probed < m_count; ++probed) {
            last = i;
            Slot& slot = m_slots[i];
            if (slot.object == nullptr) {
                slot.object = object;
                // The handle has eight bits for the generation. After 255 it goes on at 1, not 0,
                // so slot 0 of table 0 never produces handle 0.
                if (slot.generation > 255)
                    slot.generation = 1;
                handle = XHandle::Make(i, slot.generation % 256, m_table % 8);
                break;
            }
            if (++i >= m_count)
                i = 0;
        }
        // Reached when a whole lap found no free slot; the table then grows by kGrowth, up to
        // kMaxSlots.
        if (handle == 0 && m_count < kMaxSlots) {
            int grownCount = m_count + kGrowth >= kMaxSlots ? kMaxSlots : m_count + kGrowth;
            Slot* grown = new (std::nothrow) Slot[grownCount];
            if (grown == nullptr) {
                std::printf("No memory Error!!!!!!\n");
            } else {
                if (m_count > 0)
                    std::memcpy(grown, m_slots, sizeof(Slot) * m_count);
                // Generation 0 does no harm in these slots, because a slot number above 0 already
                // makes the handle non-zero. The first new slot is overwritten below with table +
                // 8.
                for (int i = m_count; i < grownCount; ++i)
                    grown[i] = Slot{0, nullptr};
                delete[] m_slots;
                m_slots = grown;
                last = m_count;
                m_slots[last] = Slot{m_table + 8, object};
                handle = XHandle::Make(last, m_slots[last].generation, m_table % 8);
                m_count = grownCount;
            }
        }
        m_searchStart = last + 1 >= m_count ? 0 : last + 1;
    }
    if (handle == 0)
        std::printf("CIndex-Out-Max-Size\r\n");
    return handle;
}

// Reads the slots without locking; IsValid and LockGet call it with the lock held.
bool CXIndex::Matches(XHandle handle) const
{
    if (m_slots == nullptr || handle == 0 || handle.Flag() != 0 || handle.Table() != m_table % 8)
        return false;
    int slot = handle.Slot();
    return slot < m_count && m_slots[slot].generation == handle.Generation() && m_slots[slot].object != nullptr;
}

int CXIndex::IsValid(XHandle handle)
{
    CAutoLock hold(&m_lock);
    return Matches(handle) ? 1 : 0;
}

// On success the table stays locked, and the caller must call UnLock when done with the object. On
// null the lock has already been released, so UnLock must not follow.
void* CXIndex::LockGet(XHandle handle)
{
    m_lock.Lock();
    if (Matches(handle))
        return m_slots[handle.Slot()].object;
    m_lock.Unlock();
    return nullptr;
}

void CXIndex::UnLock(XHandle)
{
    m_lock.Unlock();
}

void* CXIndex::Remove(XHandle handle)
{
    CAutoLock hold(&m_lock);
    if (m_slots == nullptr || handle == 0)
        return nullptr;
    int slot = handle.Slot();
    if (slot >= m_count || m_slots[slot].generation != handle.Generation() || m_slots[slot].object == nullptr)
        return nullptr;
    void* object = m_slots[slot].object;
    m_slots[slot].object = nullptr;
    // Makes the removed handle stale: if it carried generation 11, the slot now has 12, and the
    // next object there gets a different handle.
    ++m_slots[slot].generation;
    return object;
}

// Continues from a cursor that is not rewound here, so successive calls walk the table once. The
// returned handle takes its table number from the one passed in.
void* CXIndex::GetNext(XHandle& handle)
{
    for (; m_cursor < m_count; ++m_cursor) {
        Slot& slot = m_slots[m_cursor];
        if (slot.object != nullptr) {
            handle = XHandle::Make(m_cursor, slot.generation, handle.Table());
            ++m_cursor;
            return slot.object;
        }
    }
    return nullptr;
}

// Takes no lock, unlike LockGet, so the result holds only while the caller keeps the object from
// being removed.
void* CXIndex::Get(XHandle handle)
{
    return Matches(handle) ? m_slots[handle.Slot()].object : nullptr;
}

// Counts slots, free ones included; GetUsedCount counts the objects.
int CXIndex::GetCount()
{
    CAutoLock hold(&m_lock);
    return m_count;
}

int CXIndex::GetUsedCount()
{
    CAutoLock hold(&m_lock);
    int used = 0;
    for (int i = 0; i < m_count; ++i)
        used += m_slots[i].object != nullptr ? 1 : 0;
    return used;
}

CXIndexGroup::CXIndexGroup(int slotsPerTable)
{
    for (int i = 0; i < 8; ++i)
        m_tables[i] = new CXIndex(i, slotsPerTable);
}

CXIndexGroup::~CXIndexGroup()
{
    for (CXIndex* table : m_tables)
        delete table;
}

XHandle CXIndexGroup::Add(void* object)
{
    int number;
    {
        // The group's lock covers only the choice of table, which goes round 0 to 7; the table's
        // own lock covers the insertion.
        CAutoLock hold(&m_lock);
        number = m_next;
        m_next = (m_next + 1) % 8;
    }
    return m_tables[number]->Add(object);
}

void* CXIndexGroup::Remove(XHandle handle)
{
    // The table number has three bits, so it always indexes one of the eight tables.
    return m_tables[handle.Table()]->Remove(handle);
}

void* CXIndexGroup::LockGet(XHandle handle)
{
    return m_tables[handle.Table()]->LockGet(handle);
}

void CXIndexGroup::UnLock(XHandle handle)
{
    m_tables[handle.Table()]->UnLock(handle);
}

CXIndex& GetObjectTable(int k)
{
    // Built once, on first use, and never deleted, so the tables stay usable while the process
    // exits. Only the low three bits of k count: 9 selects table 1.
    static CXIndex* const* tables = [] {
        auto** built = new CXIndex*[8];
        for (int i = 0; i < 8; ++i)
            built[i] = new CXIndex(i, 512);
        return built;
    }();
    return *tables[k & 7];
}

CXIndex& GetMsgIdTable()
{
    static CXIndex* const table = new CXIndex(0, 4096);
    return *table;
}

CXIndexGroup& GetIOItemTable()
{
    static CXIndexGroup* const group = new CXIndexGroup(64);
    return *group;
}

}  // namespace XBASIC
