/*
 * Implements the message object: two message queues, attributes and a map of pending requests. A
 * post looks the object up by handle, pushes the message to the queue being written and asks for a
 * run; Run then swaps the queues and passes the batch to OnMsg. Queues, attributes and pending
 * requests have a lock each, and table locks are taken before queue locks. Destruction drops
 * queued and pending messages first, then calls OnDestroy, and gives up the table's reference
 * last.
 */
#include "base/MSGObject.h"

#include "base/TickClock.h"
#include "base/XIndex.h"
#include "base/XMsgWindow.h"

#include <atomic>
#include <cstdio>
#include <limits>

namespace XBASIC {

namespace {

// Picks the handle table of the next new object.
struct Registration {
    CLock lock;
    int next = 0;
};

Registration& Registrar()
{
    // Never deleted, so it still exists for an object created while the process exits.
    static Registration* const registration = new Registration;
    return *registration;
}

// The largest value stands for "none yet", since 0 could be a real second.
constexpr std::uint64_t kNoWarningYet = std::numeric_limits<std::uint64_t>::max();
std::atomic<std::uint64_t> g_lastCountWarningSecond{kNoWarningYet};

}  // namespace

// One matching criterion is enough, and a criterion of 0 or null is ignored: msgId 7 with the rest
// empty matches each message of id 7, while all criteria empty match nothing. msgParam4 is passed
// separately because CancelMsg compares a pending entry's remaining uses in its place.
bool MsgMatches(const XMSG* msg, int msgParam4, int idHandle, int msgId, int param4, XHandle sender, void* user)
{
    return (idHandle != 0 && idHandle == msg->IdHandle()) || (param4 != 0 && param4 == msgParam4) ||
        (msgId != 0 && msgId == msg->id) || (sender != 0 && sender == msg->sender) ||
        (user != nullptr && user == msg->pUserData);
}

namespace {

// Pushes the message to the object under the handle, at the head of its queue or at its end, when
// there is one and it passes the test (null: any object), under the table's lock. Otherwise a
// floating message is released and EE_OBJ_NOT_EXIST comes back.
int Post(XHandle handle, XMSG* msg, bool toHead, const ObjectTest* test)
{
    if (msg == nullptr)
        return EE_MSG_NOT_ALIVE;
    CXIndex& table = GetObjectTable(handle.Table());
    if (auto* object = static_cast<CMSGObject*>(table.LockGet(handle))) {
        if (test == nullptr || (*test)(object)) {
            // The table stays locked during the push, so the object cannot be taken out of it
            // between the lookup and the push.
            const int result = toHead ? object->PushMsgToHead(msg, 0) : object->PushMsg(msg, 0);
            table.UnLock(handle);
            return result;
        }
        table.UnLock(handle);
    }
    // Taking and dropping one reference frees a message that nobody holds and leaves a held one as
    // it was.
    if (msg->AddRef() != 0)
        msg->Release();
    return EE_OBJ_NOT_EXIST;
}

}  // namespace

int SendMsg(XHandle handle, XMSG* msg)
{
    return Post(handle, msg, false, nullptr);
}

int SendMsgToHead(XHandle handle, XMSG* msg)
{
    return Post(handle, msg, true, nullptr);
}

int SendMsgToKind(XHandle handle, const ObjectTest& test, XMSG* msg)
{
    return Post(handle, msg, false, &test);
}

int SendDelayMsg(XHandle handle, XMSG* msg, int delayMs)
{
    // The key is taken first, because the message may already be gone once the send returns.
    int key = msg->GetId();
    // The delay counts from this call, not from when the manager gets to the message: a busy
    // manager would otherwise let every time-out asked meanwhile come late by its backlog. The tick
    // of the call travels split in two halves.
    const std::uint64_t asked = OS::GetTickMs();
    // A tick of 4294967301 travels as the low half 5 and the high half 1. The low half may turn
    // negative as an int, so it has to be read back as unsigned.
    SendMsg(GetManagerHandle(),
            XMSG::NewMsgFrom(handle, XMSG_DELAY_MSG, key, delayMs, static_cast<int>(asked & 0xFFFFFFFFu), nullptr, "",
                             msg, static_cast<int>(asked >> 32)));
    return key;
}

CMSGObject::CMSGObject(CRunDriver* driver, const char* typeName, const char* objName)
    : CMSGObject(0, driver, typeName, objName)
{
}

CMSGObject::CMSGObject(XHandle user, CRunDriver* driver, const char* typeName, const char* objName)
    : CRun(driver), m_userHandle(user), m_typeName(typeName != nullptr ? typeName : ""),
      m_objName(objName != nullptr ? objName : "")
{
    InitObject();
}

CMSGObject::~CMSGObject()
{
    // Inside the destructor OnDropMsg resolves to this class's empty version, so an override no
    // longer sees messages dropped here.
    ClearAllMsg();
    m_handle = 0;
    // A detached object never went through OnDestroy: its attached objects are still held here.
    ClearAttrs();
}

int CMSGObject::InitObject()
{
    Registration& registration = Registrar();
    int table;
    {
        CAutoLock hold(&registration.lock);
        // New objects go to tables 0 to 7 in turn and then to 0 again, which spreads them over
        // eight table locks.
        table = registration.next;
        registration.next = (registration.next + 1) % 8;
    }
    m_writeIndex = 0;
    // This is the table's reference. It is taken before Add makes the object reachable, and
    // FinishDestroy or the caller of DetachObject gives it up.
    AddRef();
    XHandle handle = GetObjectTable(table).Add(this);
    // Other threads can reach the object through its handle by now, so handle and names are
    // written under the lock. The default name is the handle's number and therefore has to wait
    // for Add.
    CAutoLock hold(&m_attrLock);
    m_handle = handle;
    if (m_typeName.empty())
        m_typeName = "CMSGObject";
    if (m_objName.empty())
        m_objName = std::to_string(static_cast<int>(handle));
    return 0;
}

std::string CMSGObject::GetTypeName()
{
    CAutoLock hold(&m_attrLock);
    return m_typeName;
}

std::string CMSGObject::GetObjName()
{
    CAutoLock hold(&m_attrLock);
    return m_objName;
}

void CMSGObject::SetTypeName(const char* name)
{
    CAutoLock hold(&m_attrLock);
    m_typeName = name != nullptr ? name : "";
}

int CMSGObject::PushMsg(XMSG* msg, int head)
{
    // The queue's own reference; Run, ClearAllMsg or CancelMsg releases it.
    if (msg->AddRef() < 1)
        return EE_MSG_NOT_ALIVE;
    // Read before the message is queued: once the lock is left, a worker may already have handled
    // and released it.
    int result = msg->IdHandle();
    std::size_t n;
    {
        CAutoLock hold(&m_objLock);
        XMsgQueue& queue = m_queues[m_writeIndex];
        queue.push_back(msg);
        n = queue.size();
        std::uint64_t now = OS::GetTickMs();
        // The first message in an empty queue restarts the age and the byte count. The warning
        // hooks below run under the queue lock, so an override must not post through handles
        // there: table locks come before queue locks.
        if (n == 1) {
            m_firstMsgTime = now;
            m_queuedBytes = msg->size > 0 ? static_cast<std::uint32_t>(msg->size) : 0;
        } else {
            if (msg->size > 0) {
                // The default size hook sets the sum back to 0. With a threshold of 1000, two
                // messages of 600 bytes reach 1200 and warn once, and counting starts again.
                m_queuedBytes += static_cast<std::uint32_t>(msg->size);
                if (m_queuedBytes > m_sizeThreshold)
                    OnMsgSizeWarning(queue);
            }
            // Warns at each multiple of the threshold: with 100, at 100, 200 and 300 messages.
            if (m_countThreshold > 0 && n % static_cast<std::size_t>(m_countThreshold) == 0)
                OnMsgCountWarning(queue);
            if (m_timeThreshold > 0 && now - m_firstMsgTime > static_cast<std::uint64_t>(m_timeThreshold)) {
                OnMsgTimeWarning(queue);
                m_firstMsgTime = now;
            }
        }
    }
    // Run takes the whole queue, so the run asked for by the first message covers later ones too;
    // they ask again only when GetReRun answers 0.
    if (n == 1 || GetReRun() == 0)
        ToRun(head);
    return result;
}

// Puts the message before those still waiting, but not before a batch that Run has already taken.
// Two messages pushed this way come out in reverse order: A, then B, are handled as B, A.
int CMSGObject::PushMsgToHead(XMSG* msg, int head)
{
    if (msg->AddRef() < 1)
        return EE_MSG_NOT_ALIVE;
    {
        CAutoLock hold(&m_objLock);
        XMsgQueue& queue = m_queues[m_writeIndex];
        queue.push_front(msg);
        std::size_t n = queue.size();
        std::uint64_t now = OS::GetTickMs();
        if (n == 1) {
            m_firstMsgTime = now;
            m_queuedBytes = msg->size > 0 ? static_cast<std::uint32_t>(msg->size) : 0;
        } else {
            // Unlike PushMsg, this warns on each push above the threshold: with 100, at 101, 102
            // and so on.
            if (m_countThreshold > 0 && n > static_cast<std::size_t>(m_countThreshold))
                OnMsgCountWarning(queue);
            if (m_timeThreshold > 0 && now - m_firstMsgTime > static_cast<std::uint64_t>(m_timeThreshold)) {
                OnMsgTimeWarning(queue);
                m_firstMsgTime = now;
            }
            if (msg->size > 0) {
                m_queuedBytes += static_cast<std::uint32_t>(msg->size);
                if (m_queuedBytes > m_sizeThreshold)
                    OnMsgSizeWarning(queue);
            }
        }
    }
    ToRun(head);
    return msg->IdHandle();
}

// Hands the written queue to Run and directs later pushes to the other one. Run can then empty its
// queue without the lock, provided that only one Run is active and it empties the queue before the
// next swap.
XMsgQueue& CMSGObject::SwapMsgQueue()
{
    CAutoLock hold(&m_objLock);
    XMsgQueue& written = m_queues[m_writeIndex];
    m_writeIndex ^= 1;
    return written;
}

int CMSGObject::Run()
{
    XMsgQueue& batch = SwapMsgQueue();
    std::size_t n = batch.size();
    // Messages that a handler posts to its own object land in the other queue and wait for the
    // next run, so this loop ends after n messages.
    for (std::size_t i = 0; i < n; ++i) {
        XMSG* msg = batch.front();
        batch.pop_front();
        OnMsg(msg);
        msg->Release();
    }
    return static_cast<int>(n);
}

// Empties both queues, including the one Run reads without the lock, so no handler may be running
// on another thread.
void CMSGObject::ClearAllMsg()
{
    XMsgQueue dropped;
    {
        CAutoLock hold(&m_objLock);
        for (XMsgQueue& queue : m_queues) {
            dropped.insert(dropped.end(), queue.begin(), queue.end());
            queue.clear();
        }
    }
    // Outside the queue lock: an OnDropMsg override may post through handles, and posting takes
    // table locks, which come before queue locks.
    for (XMSG* msg : dropped) {
        OnDropMsg(msg);
        msg->Release();
    }
    ClearPendingMsgs();
}

void CMSGObject::OnDropMsg(XMSG*) { }

// Needs the object out of its table and its handler stopped. The order matters: OnDropMsg can
// still use the handle and attributes that OnDestroy clears, and ReleaseLater comes last because
// the object may be freed after it.
void CMSGObject::FinishDestroy(int value)
{
    ClearAllMsg();
    OnDestroy(value);
    ReleaseLater(this);
}

void CMSGObject::OnRunStopped()
{
    // Finishes what DestroyObject left open when it was called on a worker and could not wait for
    // the running handler.
    FinishDestroy(m_destroyValue.load(std::memory_order_relaxed));
}

std::string CMSGObject::Describe()
{
    CAutoLock hold(&m_attrLock);
    return m_typeName + "_" + m_objName;
}

// Attached objects are released here and not with the last reference. An override that needs
// attributes or the handle must use them before calling this version.
void CMSGObject::OnDestroy(int)
{
    ClearAttrs();
    m_handle = 0;
}

int CMSGObject::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case XMSG_PENDING_TIMEOUT: {
        // The uses left drop to 0, so that the reply below takes the request; a take by another
        // thread that came first has withdrawn the key, and then nothing is left to answer.
        int key = msg->IdHandle();
        if (key == 0)
            break;
        {
            CAutoLock hold(&m_pendingLock);
            auto it = m_pending.find(key);
            // The entry must still hold this very message, or the time-out could end a different
            // request under the same key.
            if (it == m_pending.end() || it->second.msg != msg)
                break;
            // With 0 uses, the next take counts down to -1 and succeeds at once, even if several
            // answers were still expected.
            it->second.uses = 0;
        }
        ReplyPendingMsg(key, EE_PENDING_TIMEOUT);
        break;
    }
    case XMSG_SET_TYPE_NAME:
        SetTypeName(msg->GetStr());
        break;
    case XMSG_SET_OBJ_NAME: {
        CAutoLock hold(&m_attrLock);
        m_objName = msg->GetStr();
        break;
    }
    default:
        break;
    }
    return 0;
}

int CMSGObject::ReplyMsg(XMSG* msg, int result)
{
    // The message itself travels back as the answer, so its sender must be read before this
    // object's handle replaces it.
    XHandle target = msg->sender;
    msg->param1 = result;
    msg->sender = m_handle;
    return SendMsg(target, msg);
}

int CMSGObject::ReplyMsgEx(XMSG* msg, int param1, int param2, int param3, const char* text, const void* data,
                           XData* buffer)
{
    // A message this object sent to itself gets no answer, which would only come back to its own
    // queue.
    if (msg == nullptr || msg->sender == m_handle)
        return 0;
    msg->param1 = param1;
    msg->param2 = param2;
    msg->param3 = param3;
    if (text != nullptr && text[0] != '\0')
        msg->SetStr(text);
    // A given buffer is attached as it is and keeps the data alive, so data should point into it.
    // Without one, param2 bytes are copied, because the caller's memory may be gone when the
    // receiver reads them.
    if (buffer != nullptr) {
        msg->pData = static_cast<char*>(const_cast<void*>(data));
        msg->SetObject(buffer);
    } else if (param2 > 0 && data != nullptr) {
        auto* copy = new XData(static_cast<const char*>(data), param2, 1);
        msg->pData = copy->Data();
        msg->SetObject(copy);
    }
    XHandle target = msg->sender;
    msg->sender = m_handle;
    return SendMsg(target, msg);
}

int CMSGObject::SendToUser(int msgId, int param1, int param4)
{
    return SendMsg(GetUserHandle(), XMSG::NewMsgFrom(m_handle, msgId, param1, 0, 0, nullptr, nullptr, nullptr, param4));
}

int CMSGObject::DestroySelf()
{
    // Leaves the destruction to the manager, so a handler can call this and still return normally.
    return AskManagerToDestroy(m_handle);
}

XHandle CMSGObject::GetUserHandle()
{
    CAutoLock hold(&m_attrLock);
    return m_userHandle;
}

int CMSGObject::GetIntAttr(int key, int def)
{
    CAutoLock hold(&m_attrLock);
    auto it = m_intAttrs.find(key);
    return it != m_intAttrs.end() ? it->second : def;
}

int CMSGObject::StoreIntAttr(int key, int value)
{
    CAutoLock hold(&m_attrLock);
    m_intAttrs[key] = value;
    return 0;
}

int CMSGObject::SetIntAttr(int key, int value)
{
    // The value is stored before the notice is queued, so readers see it at once and the handler
    // finds it in place.
    StoreIntAttr(key, value);
    return PushMsg(XMSG::NewMsg(XMSG_INT_ATTR_SET, key, 0, value));
}

const char* CMSGObject::GetStrAttr(int key, OS::SZString& out)
{
    CAutoLock hold(&m_attrLock);
    auto it = m_strAttrs.find(key);
    // A missing key leaves out unchanged, so the caller can put a default there first.
    if (it != m_strAttrs.end())
        out = it->second.c_str();
    return out.c_str();
}

int CMSGObject::StoreStrAttr(int key, const char* text)
{
    CAutoLock hold(&m_attrLock);
    // A null text removes the key; an empty text is stored as a value.
    if (text == nullptr)
        m_strAttrs.erase(key);
    else
        m_strAttrs[key] = text;
    return 0;
}

int CMSGObject::SetStrAttr(int key, const char* text)
{
    StoreStrAttr(key, text);
    return PushMsg(XMSG::NewStrMsg(XMSG_STR_ATTR_SET, key, text));
}

void* CMSGObject::GetPtrAttr(int key, void* def)
{
    CAutoLock hold(&m_attrLock);
    auto it = m_ptrAttrs.find(key);
    return it != m_ptrAttrs.end() ? it->second : def;
}

int CMSGObject::SetPtrAttr(int key, void* ptr)
{
    CAutoLock hold(&m_attrLock);
    // Only the address is stored: no reference is taken, and unlike the int and text setters no
    // message is queued.
    m_ptrAttrs[key] = ptr;
    return 0;
}

IReferable* CMSGObject::GetObjAttr(int key)
{
    CAutoLock hold(&m_attrLock);
    auto it = m_objAttrs.find(key);
    if (it == m_objAttrs.end())
        return nullptr;
    // The reference is taken under the lock, so a concurrent SetObjAttr cannot free the object
    // first. The caller must release it.
    it->second->AddRef();
    return it->second;
}

int CMSGObject::SetObjAttr(int key, IReferable* object)
{
    IReferable* old = nullptr;
    {
        CAutoLock hold(&m_attrLock);
        auto it = m_objAttrs.find(key);
        if (it != m_objAttrs.end()) {
            // Setting the same object again changes nothing, so its reference is not counted
            // twice.
            if (it->second == object)
                return 0;
            old = it->second;
            m_objAttrs.erase(it);
        }
        if (object != nullptr) {
            object->AddRef();
            m_objAttrs[key] = object;
        }
    }
    // Released outside the lock, since the last release may run a destructor.
    if (old != nullptr)
        old->Release();
    return 0;
}

int CMSGObject::SetUserHandle(XHandle user)
{
    CAutoLock hold(&m_attrLock);
    m_userHandle = user;
    return 0;
}

void CMSGObject::ClearAttrs()
{
    std::map<int, IReferable*> objects;
    {
        CAutoLock hold(&m_attrLock);
        m_intAttrs.clear();
        m_strAttrs.clear();
        // Swapped out, so that the releases below run without the lock.
        objects.swap(m_objAttrs);
    }
    for (auto& entry : objects)
        entry.second->Release();
}

void CMSGObject::OnMsgCountWarning(XMsgQueue& queue)
{
    std::uint64_t now = OS::GetTickSeconds();
    std::uint64_t last = g_lastCountWarningSecond.load();
    // The first warning in the process only records its second. After that at most one line a
    // second is printed for all objects together: warnings in seconds 10, 10, 11 and 11 print
    // once, in 11.
    if (last == kNoWarningYet) {
        g_lastCountWarningSecond.compare_exchange_strong(last, now);
        return;
    }
    if (last == now || !g_lastCountWarningSecond.compare_exchange_strong(last, now))
        return;
    std::printf("OnMsgCountWarning[%s_%s][MsgId:%d][Size:%d]\r\n", GetTypeName().c_str(), GetObjName().c_str(),
                queue.empty() ? 0 : queue.front()->id, static_cast<int>(queue.size()));
}

void CMSGObject::OnMsgTimeWarning(XMsgQueue& queue)
{
    std::printf("OnMsgTimeWarning[%s_%s][MsgId:%d][Time:%d]\r\n", GetTypeName().c_str(), GetObjName().c_str(),
                queue.empty() ? 0 : queue.front()->id, static_cast<int>(OS::GetTickMs() - m_firstMsgTime));
}

void CMSGObject::OnMsgSizeWarning(XMsgQueue&)
{
    m_queuedBytes = 0;
}

// Pending requests.

int CMSGObject::AddPendingMsg(IReferable* request, int timeoutMs, XMSG* msg, int useCount)
{
    // A given message becomes the time-out message itself. If it already carries an object, that
    // object stays and request is not attached.
    if (msg != nullptr) {
        msg->id = XMSG_PENDING_TIMEOUT;
        msg->param4 = useCount;
        if (msg->pObject == nullptr)
            msg->SetObject(request);
    } else {
        msg = XMSG::NewObjMsg(XMSG_PENDING_TIMEOUT, 0, request, useCount);
    }
    // The map's reference, released when the entry is taken, removed, cancelled or cleared.
    msg->AddRef();
    int key = msg->GetId();
    {
        // The entry must exist before the delay starts, or an early time-out would find nothing.
        // With a time-out of 0 or less the request waits until it is taken or removed.
        CAutoLock hold(&m_pendingLock);
        m_pending[key] = PendingEntry{msg, useCount};
    }
    if (timeoutMs > 0)
        SendDelayMsg(m_handle, msg, timeoutMs);
    return key;
}

IReferable* CMSGObject::TakePendingMsg(int key)
{
    XMSG* removed = nullptr;
    IReferable* request = nullptr;
    {
        CAutoLock hold(&m_pendingLock);
        auto it = m_pending.find(key);
        if (it == m_pending.end())
            return nullptr;
        XMSG* msg = it->second.msg;
        // Each answer uses up one count: with 3 uses, the first two takes return null and the
        // third gets the request. Null therefore does not prove that the key is unknown.
        if (--it->second.uses > 0)
            return nullptr;
        // Withdraws the key, so a time-out copy already on its way finds no key in OnMsg and is
        // ignored.
        msg->FreeId();
        request = msg->pObject;
        // The message holds the request and is released below, so the caller gets a reference of
        // its own, which it must release.
        if (request != nullptr)
            request->AddRef();
        m_pending.erase(it);
        removed = msg;
    }
    removed->Release();
    return request;
}

int CMSGObject::GetPendingMsgId(int key)
{
    CAutoLock hold(&m_pendingLock);
    auto it = m_pending.find(key);
    return it != m_pending.end() ? it->second.msg->id : -1;
}

int CMSGObject::ReplyPendingMsg(int key, int result)
{
    IReferable* request = TakePendingMsg(key);
    if (request == nullptr)
        return EE_OBJ_NOT_EXIST;
    // Only a request that is a message can be answered; another kind is just released, and the
    // result is still 0.
    if (auto* msg = dynamic_cast<XMSG*>(request))
        ReplyMsgEx(msg, result, 0, 0, "", nullptr, nullptr);
    request->Release();
    return 0;
}

IReferable* CMSGObject::RemovePendingMsgs(int msgId, int take, int param4, int idHandle, XHandle sender, void* user)
{
    XMSG* removed = nullptr;
    IReferable* result = nullptr;
    {
        CAutoLock hold(&m_pendingLock);
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            // The criteria are checked against the waiting request, not the time-out message
            // around it. Entries without a message inside are passed over, and only the first
            // match in key order is removed.
            auto* request = dynamic_cast<XMSG*>(it->second.msg->pObject);
            if (request == nullptr || !MsgMatches(request, request->param4, idHandle, msgId, param4, sender, user))
                continue;
            removed = it->second.msg;
            removed->FreeId();
            m_pending.erase(it);
            if (take != 0) {
                request->AddRef();
                result = request;
            }
            break;
        }
    }
    if (removed != nullptr) {
        // The hook gets the time-out message, after the pending lock is left. With take set, the
        // returned request carries a reference for the caller.
        OnDropMsg(removed);
        removed->Release();
    }
    return result;
}

void CMSGObject::ClearPendingMsgs()
{
    std::map<int, PendingEntry> pending;
    {
        CAutoLock hold(&m_pendingLock);
        // The whole map is moved out first, so OnDropMsg can use the pending functions without
        // disturbing this loop.
        pending.swap(m_pending);
    }
    for (auto& entry : pending) {
        // Withdrawn, so that the manager drops the time-out copy instead of delivering it.
        entry.second.msg->FreeId();
        OnDropMsg(entry.second.msg);
        entry.second.msg->Release();
    }
}

// Goes round the queue once and keeps the order of what stays: from A, B, C with B matching, B is
// taken and A, C remain.
void CMSGObject::TakeMatching(XMsgQueue& queue, std::deque<XMSG*>& taken, int idHandle, int msgId, int param4,
                              XHandle sender, void* user)
{
    std::size_t n = queue.size();
    for (std::size_t i = 0; i < n; ++i) {
        XMSG* msg = queue.front();
        queue.pop_front();
        if (MsgMatches(msg, msg->param4, idHandle, msgId, param4, sender, user))
            taken.push_back(msg);
        else
            queue.push_back(msg);
    }
}

int CMSGObject::CancelMsg(int idHandle, int cancel, int msgId, int param4, XHandle sender, void* user)
{
    std::deque<XMSG*> taken;
    {
        // Only the buffer being written: the other one belongs to a running handler, which takes
        // it whole; messages it has taken are handled.
        CAutoLock hold(&m_objLock);
        TakeMatching(m_queues[m_writeIndex], taken, idHandle, msgId, param4, sender, user);
    }
    {
        CAutoLock hold(&m_pendingLock);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            // The remaining uses are compared in place of param4, which keeps the count given at
            // the start.
            if (MsgMatches(it->second.msg, it->second.uses, idHandle, msgId, param4, sender, user)) {
                it->second.msg->FreeId();
                taken.push_back(it->second.msg);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Both locks are left by now. The references of the queue and the map moved into taken and end
    // here; with cancel 0 the messages are dropped without telling a window.
    for (XMSG* msg : taken) {
        if (cancel != 0) {
            msg->FreeId();
            // A message taken here may still be read elsewhere (a pending message's time-out copy in
            // the queue): the window gets a copy that carries the cancellation, the message itself
            // is not written.
            if (msg->pUserData != nullptr) {
                XMSG* cancelled = XMSG::NewCopyOf(msg);
                cancelled->param1 = EE_CANCELLED;
                cancelled->AddRef();
                SendXMsgToHwnd(msg->pUserData, cancelled);
                cancelled->Release();
            }
        }
        msg->Release();
    }
    return static_cast<int>(taken.size());
}

}  // namespace XBASIC
