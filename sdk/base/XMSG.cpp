#include "base/XMSG.h"

#include "base/SpinLock.h"
#include "base/XIndex.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

// The pool is one pool with one size, kept in shards: every thread takes from and returns to a
// shard of its own first, so that workers that build and release messages at a high rate do not
// all meet on one lock or one counter (with one lock, 8 busy objects on 8 workers handled fewer
// messages a second than one; with one shared count, each message cost twice the CPU). The size
// is kept exact with places: a shard may append a released message only onto a place it holds
// (credit); places come from the spare count in batches, or from other shards when it runs out,
// and a message taken out frees a place in its shard. So free messages + places held + spare
// places = size at all times, and a single thread sees one FIFO queue of at most size messages.
constexpr unsigned kShards = 16;
constexpr int kPlaceBatch = 32;

struct alignas(64) PoolShard {
    XBASIC::CSpinLock lock;
    std::deque<XMSG*> free;
    int credit = 0;
    // free.size(), written under the lock; read without it by threads looking for a message, so
    // that an empty shard costs them no lock.
    std::atomic<int> count{0};
};

struct MsgPool {
    PoolShard shards[kShards];
    alignas(64) std::atomic<int> size{0};
    // Places no shard holds; below 0 after the size was lowered under what the pool held.
    std::atomic<int> spare{0};
    std::atomic<unsigned> nextShard{0};
};

// Built on first use and never destroyed: messages are released by threads that may outlive
// static destruction.
MsgPool& Pool()
{
    static MsgPool* const pool = new MsgPool;
    return *pool;
}

// The calling thread's shard: threads are dealt shards in turn as they first use the pool.
unsigned HomeShard(MsgPool& pool)
{
    thread_local const unsigned home = pool.nextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
    return home;
}

// Takes the oldest message of a shard, freeing its place there.
XMSG* TakeFrom(MsgPool& pool, PoolShard& shard)
{
    if (shard.count.load(std::memory_order_relaxed) == 0)
        return nullptr;
    int surplus = 0;
    XMSG* msg = nullptr;
    {
        XBASIC::CSpinHold hold(shard.lock);
        if (shard.free.empty())
            return nullptr;
        msg = shard.free.front();
        shard.free.pop_front();
        shard.count.store(static_cast<int>(shard.free.size()), std::memory_order_relaxed);
        // A shard that only ever gives messages away returns its places now and then.
        if (++shard.credit > 2 * kPlaceBatch) {
            surplus = shard.credit - kPlaceBatch;
            shard.credit = kPlaceBatch;
        }
    }
    if (surplus > 0)
        pool.spare.fetch_add(surplus, std::memory_order_acq_rel);
    return msg;
}

// Places for the home shard when it has none: a batch of the spare ones, else half of another
// shard's. 0 when the pool is full.
int FindPlaces(MsgPool& pool, unsigned home)
{
    int spare = pool.spare.load(std::memory_order_acquire);
    while (spare > 0) {
        const int taken = spare < kPlaceBatch ? spare : kPlaceBatch;
        if (pool.spare.compare_exchange_weak(spare, spare - taken, std::memory_order_acq_rel))
            return taken;
    }
    for (unsigned i = 1; i < kShards; ++i) {
        PoolShard& other = pool.shards[(home + i) % kShards];
        XBASIC::CSpinHold hold(other.lock);
        if (other.credit > 0) {
            const int taken = (other.credit + 1) / 2;
            other.credit -= taken;
            return taken;
        }
    }
    return 0;
}

// Appends a released message to the home shard on a place of its own; false when the pool is full.
bool Return(MsgPool& pool, XMSG* msg)
{
    const unsigned home = HomeShard(pool);
    PoolShard& shard = pool.shards[home];
    {
        XBASIC::CSpinHold hold(shard.lock);
        if (shard.credit > 0) {
            --shard.credit;
            shard.free.push_back(msg);
            shard.count.store(static_cast<int>(shard.free.size()), std::memory_order_relaxed);
            return true;
        }
    }
    if (pool.size.load(std::memory_order_acquire) <= 0)
        return false;
    const int places = FindPlaces(pool, home);
    if (places == 0)
        return false;
    XBASIC::CSpinHold hold(shard.lock);
    shard.credit += places - 1;
    shard.free.push_back(msg);
    shard.count.store(static_cast<int>(shard.free.size()), std::memory_order_relaxed);
    return true;
}

#ifdef ULVAR_COUNT_CHECKS
constexpr bool kCountChecks = true;
#else
constexpr bool kCountChecks = false;
#endif

[[noreturn]] void CountFault(const XMSG* msg, const char* what)
{
    std::fprintf(stderr, "XMSG[%p] %s\n", static_cast<const void*>(msg), what);
    std::abort();
}

}  // namespace

XMSG::XMSG() = default;

XMSG::~XMSG()
{
    Clear();
}

void XMSG::Clear()
{
    FreeId();
    delete[] m_str;
    m_str = nullptr;
    if (pObject != nullptr) {
        XBASIC::IReferable* object = pObject;
        pObject = nullptr;
        object->Release();
    }
    size = 0;
}

int XMSG::Release()
{
    int n = DecRef();
    if (n < 0) {
        std::printf("Check Please Error(XMSG)!\n");
        return n;
    }
    if (n == 0) {
        if (m_released.exchange(true, std::memory_order_acq_rel) && kCountChecks)
            CountFault(this, "released to 0 twice");
        Clear();
        if (!Return(Pool(), this))
            delete this;
    }
    return n;
}

XMSG* XMSG::GetFromPool()
{
    MsgPool& pool = Pool();
    const unsigned home = HomeShard(pool);
    XMSG* msg = nullptr;
    for (unsigned i = 0; msg == nullptr && i < kShards; ++i)
        msg = TakeFrom(pool, pool.shards[(home + i) % kShards]);
    if (msg == nullptr)
        return new XMSG;
    msg->m_released.store(false, std::memory_order_release);
    return msg;
}

void XMSG::Set(XHandle from, int msgId, int p1, int p2, int p3, const void* data, const char* str,
               XBASIC::IReferable* object, int p4, void* user)
{
    sender = from;
    id = msgId;
    param1 = p1;
    param2 = p2;
    param3 = p3;
    param4 = p4;
    pData = static_cast<char*>(const_cast<void*>(data));
    pUserData = user;
    SetStr(str);
    pObject = object != nullptr && object->AddRef() > 0 ? object : nullptr;
    reserved = 0;
    m_idHandle.store(0, std::memory_order_release);
}

XMSG* XMSG::NewMsgFrom(XHandle from, int msgId, int p1, int p2, int p3, const void* data, const char* str,
                       XBASIC::IReferable* object, int p4, void* user)
{
    XMSG* msg = GetFromPool();
    msg->Set(from, msgId, p1, p2, p3, data, str, object, p4, user);
    return msg;
}

XMSG* XMSG::NewMsg(int msgId, int p1, int p2, int p3, const void* data, const char* str, XBASIC::IReferable* object,
                   int p4, void* user)
{
    return NewMsgFrom(-1, msgId, p1, p2, p3, data, str, object, p4, user);
}

XMSG* XMSG::NewStrMsg(int msgId, int p1, const char* str, int p4, void* user)
{
    return NewMsgFrom(-1, msgId, p1, 0, 0, nullptr, str, nullptr, p4, user);
}

XMSG* XMSG::NewObjMsg(int msgId, int p1, XBASIC::IReferable* object, int p4, void* user)
{
    return NewMsgFrom(-1, msgId, p1, 0, 0, nullptr, nullptr, object, p4, user);
}

XMSG* XMSG::NewCopyOf(const XMSG* msg)
{
    XMSG* copy = NewMsgFrom(msg->sender, msg->id, msg->param1, msg->param2, msg->param3, msg->pData, msg->m_str,
                            msg->pObject, msg->param4, msg->pUserData);
    copy->size = msg->size;
    return copy;
}

const char* XMSG::SetStr(const char* text)
{
    delete[] m_str;
    m_str = nullptr;
    // An empty text is kept as none (GetStr answers "" for both): most messages carry "", and
    // each would cost an allocation on the sending thread and a free on the receiving one.
    if (text == nullptr || *text == '\0')
        return "";
    std::size_t length = std::strlen(text);
    m_str = new char[length + 1];
    std::memcpy(m_str, text, length + 1);
    return m_str;
}

int XMSG::SetObject(XBASIC::IReferable* object)
{
    if (object == pObject || object == this)
        return 0;
    if (pObject != nullptr) {
        XBASIC::IReferable* old = pObject;
        pObject = nullptr;
        old->Release();
    }
    if (object != nullptr) {
        object->AddRef();
        pObject = object;
    }
    return 0;
}

int XMSG::GetId()
{
    XBASIC::CXIndex& table = XBASIC::GetMsgIdTable();
    int current = m_idHandle.load(std::memory_order_acquire);
    if (current != 0) {
        if (table.IsValid(current))
            return current;
        // Withdrawn by somebody who did not clear it here: a message used again gets a fresh id,
        // never the withdrawn one, which no timer, time-out or take would ever match.
        if (!m_idHandle.compare_exchange_strong(current, 0, std::memory_order_acq_rel))
            return GetId();
        current = 0;
    }
    int registered = table.Add(this);
    if (!m_idHandle.compare_exchange_strong(current, registered, std::memory_order_acq_rel)) {
        table.Remove(registered);
        return current;
    }
    return registered;
}

int XMSG::IsIdValid()
{
    int handle = m_idHandle.load(std::memory_order_acquire);
    return handle != 0 ? XBASIC::GetMsgIdTable().IsValid(handle) : 0;
}

void XMSG::ForgetId(int idHandle)
{
    m_idHandle.compare_exchange_strong(idHandle, 0, std::memory_order_acq_rel);
}

void XMSG::FreeId()
{
    int handle = m_idHandle.exchange(0, std::memory_order_acq_rel);
    if (handle != 0)
        XBASIC::GetMsgIdTable().Remove(handle);
}

int XMSG::SetPoolSize(int n)
{
    if (n < 0)
        return 0;
    MsgPool& pool = Pool();
    const int old = pool.size.exchange(n, std::memory_order_acq_rel);
    pool.spare.fetch_add(n - old, std::memory_order_acq_rel);
    // The missing messages take spare places; they are built outside the shard's lock, which other
    // threads only ever hold for a moment.
    const int missing = n - GetPooledCount();
    if (missing <= 0)
        return 0;
    pool.spare.fetch_sub(missing, std::memory_order_acq_rel);
    std::deque<XMSG*> fresh;
    for (int i = 0; i < missing; ++i) {
        fresh.push_back(new XMSG);
        fresh.back()->m_released.store(true, std::memory_order_relaxed);
    }
    PoolShard& shard = pool.shards[HomeShard(pool)];
    XBASIC::CSpinHold hold(shard.lock);
    shard.free.insert(shard.free.end(), fresh.begin(), fresh.end());
    shard.count.store(static_cast<int>(shard.free.size()), std::memory_order_relaxed);
    return 0;
}

void XMSG::ClearPool()
{
    MsgPool& pool = Pool();
    pool.size.store(0, std::memory_order_release);
    pool.spare.store(0, std::memory_order_release);
    for (PoolShard& shard : pool.shards) {
        std::deque<XMSG*> pooled;
        {
            XBASIC::CSpinHold hold(shard.lock);
            pooled.swap(shard.free);
            shard.credit = 0;
            shard.count.store(0, std::memory_order_relaxed);
        }
        for (XMSG* msg : pooled)
            delete msg;
    }
}

int XMSG::GetPoolSize()
{
    return Pool().size.load(std::memory_order_acquire);
}

int XMSG::GetPooledCount()
{
    // Under every shard's lock at once, taken in shard order (every other holder takes one at a
    // time): counted one by one, a message moved from a counted shard to one not yet counted
    // would be counted twice.
    MsgPool& pool = Pool();
    for (PoolShard& shard : pool.shards)
        shard.lock.Lock();
    int pooled = 0;
    for (PoolShard& shard : pool.shards)
        pooled += static_cast<int>(shard.free.size());
    for (PoolShard& shard : pool.shards)
        shard.lock.Unlock();
    return pooled;
}

namespace XBASIC {

XMSG* TakeMsgById(int idHandle)
{
    CXIndex& table = GetMsgIdTable();
    if (table.LockGet(idHandle) == nullptr)
        return nullptr;
    // Under the table lock the slot cannot change; a message whose last release is under way has
    // count 0 and is not handed out.
    auto* msg = static_cast<XMSG*>(table.Remove(idHandle));
    XMSG* owned = msg != nullptr && msg->TryAddRef() > 0 ? msg : nullptr;
    // The message forgets the withdrawn id, so that arming it again registers a fresh one.
    if (owned != nullptr)
        owned->ForgetId(idHandle);
    table.UnLock(idHandle);
    return owned;
}

}  // namespace XBASIC
