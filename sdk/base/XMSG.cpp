#include "base/XMSG.h"

#include "base/SpinLock.h"
#include "base/XIndex.h"

#include <cstdio>
#include <cstring>
#include <deque>

namespace {

struct MsgPool {
    XBASIC::CSpinLock lock;
    std::deque<XMSG*> free;
    int size = 0;
};

// Built on first use and never destroyed: messages are released by threads that may outlive
// static destruction.
MsgPool& Pool()
{
    static MsgPool* const pool = new MsgPool;
    return *pool;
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
        Clear();
        MsgPool& pool = Pool();
        bool pooled = false;
        {
            XBASIC::CSpinHold hold(pool.lock);
            if (static_cast<int>(pool.free.size()) < pool.size) {
                pool.free.push_back(this);
                pooled = true;
            }
        }
        if (!pooled)
            delete this;
    }
    return n;
}

XMSG* XMSG::GetFromPool()
{
    MsgPool& pool = Pool();
    {
        XBASIC::CSpinHold hold(pool.lock);
        if (!pool.free.empty()) {
            XMSG* msg = pool.free.front();
            pool.free.pop_front();
            return msg;
        }
    }
    return new XMSG;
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

XMSG* XMSG::NewMsgFrom(XHandle from, int msgId, int p1, int p2, int p3, const void* data,
    const char* str, XBASIC::IReferable* object, int p4, void* user)
{
    XMSG* msg = GetFromPool();
    msg->Set(from, msgId, p1, p2, p3, data, str, object, p4, user);
    return msg;
}

XMSG* XMSG::NewMsg(int msgId, int p1, int p2, int p3, const void* data, const char* str,
    XBASIC::IReferable* object, int p4, void* user)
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
    XMSG* copy = NewMsgFrom(msg->sender, msg->id, msg->param1, msg->param2, msg->param3, msg->pData,
        msg->m_str, msg->pObject, msg->param4, msg->pUserData);
    copy->size = msg->size;
    return copy;
}

const char* XMSG::SetStr(const char* text)
{
    delete[] m_str;
    m_str = nullptr;
    if (text == nullptr)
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
    int missing;
    {
        XBASIC::CSpinHold hold(pool.lock);
        pool.size = n;
        missing = n - static_cast<int>(pool.free.size());
    }
    // Built outside the pool's lock, which other threads only ever hold for a moment.
    std::deque<XMSG*> fresh;
    for (int i = 0; i < missing; ++i)
        fresh.push_back(new XMSG);
    XBASIC::CSpinHold hold(pool.lock);
    pool.free.insert(pool.free.end(), fresh.begin(), fresh.end());
    return 0;
}

void XMSG::ClearPool()
{
    std::deque<XMSG*> pooled;
    {
        MsgPool& pool = Pool();
        XBASIC::CSpinHold hold(pool.lock);
        pooled.swap(pool.free);
        pool.size = 0;
    }
    for (XMSG* msg : pooled)
        delete msg;
}

int XMSG::GetPoolSize()
{
    MsgPool& pool = Pool();
    XBASIC::CSpinHold hold(pool.lock);
    return pool.size;
}

int XMSG::GetPooledCount()
{
    MsgPool& pool = Pool();
    XBASIC::CSpinHold hold(pool.lock);
    return static_cast<int>(pool.free.size());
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
