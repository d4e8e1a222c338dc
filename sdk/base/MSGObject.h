// The base of every SDK object that receives messages: a handle of its own, a double-buffered
// queue run on the worker pool one message at a time, attribute maps, pending requests with
// time-outs, replies and queue warnings.
#pragma once

#include "base/Lock.h"
#include "base/RunDriver.h"
#include "base/XData.h"
#include "base/XHandle.h"
#include "base/XMSG.h"
#include "strings/SZString.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace XBASIC {

// Message ids the runtime itself uses.
enum : int {
    XMSG_ACTIVE = 4,
    XMSG_MANAGER_TICK = 8,
    XMSG_INT_ATTR_SET = 14,
    XMSG_STR_ATTR_SET = 15,
    XMSG_DESTROY_OBJECT = 16,
    XMSG_DELAY_MSG = 17,
    XMSG_CANCEL_DELAY_MSG = 18,
    XMSG_DESTROY_OBJECT2 = 19,
    XMSG_SET_ACTIVE = 20,
    XMSG_PENDING_TIMEOUT = 50,
    XMSG_SET_TYPE_NAME = 58,
    XMSG_SET_OBJ_NAME = 59,
};

// Result codes of the runtime.
enum : int {
    EE_OBJ_NOT_EXIST = -1239510,
    EE_MSG_NOT_ALIVE = -1239511,
    EE_BAD_PARAM = -99999,
    EE_PENDING_TIMEOUT = -99991,
    EE_CANCELLED = -90000,
    // A device disconnected, or a task driver stopped before the task ran.
    EE_DISCONNECTED = -100000,
};

using XMsgQueue = std::deque<XMSG*>;

// Threads: OnMsg (and so every handler-only state) runs on one worker at a time. Any thread may
// push, read and write attributes, add/take pending requests and cancel. Operations reached through
// a handle run under that handle's table lock: an override must not wait for another thread.
// Lock order: table lock, then queue / attribute / pending lock, then the driver's queue lock.
class CMSGObject : public CRun {
public:
    explicit CMSGObject(CRunDriver* driver = nullptr, const char* typeName = nullptr, const char* objName = nullptr);
    CMSGObject(XHandle user, CRunDriver* driver, const char* typeName, const char* objName);
    ~CMSGObject() override;

    int Run() override;

    // Appends the message and schedules the object. Returns the message's id-handle (0 when it has
    // none), or EE_MSG_NOT_ALIVE when the message's count could not be raised above 0.
    virtual int PushMsg(XMSG* msg, int head = 0);
    virtual int PushMsgToHead(XMSG* msg, int head = 0);

    virtual int GetIntAttr(int key, int def);
    // Copies the stored text into out when the key is present; returns out's text.
    virtual const char* GetStrAttr(int key, OS::SZString& out);
    virtual int SetIntAttr(int key, int value);
    virtual void* GetPtrAttr(int key, void* def);
    virtual int SetStrAttr(int key, const char* text);
    virtual int SetUserHandle(XHandle user);
    virtual int SetPtrAttr(int key, void* ptr);
    // The object with one reference for the caller, or null.
    virtual IReferable* GetObjAttr(int key);
    virtual int SetObjAttr(int key, IReferable* object);
    virtual int CancelMsg(int idHandle, int cancel, int msgId, int param4, XHandle sender, void* user);
    virtual XHandle GetHandle() const { return m_handle; }
    virtual int InitObject();
    virtual int OnMsg(XMSG* msg);
    virtual XMsgQueue& SwapMsgQueue();
    virtual void ClearAllMsg();
    virtual void OnDropMsg(XMSG* msg);
    virtual void OnDestroy(int value);

    virtual int AddPendingMsg(IReferable* request, int timeoutMs, XMSG* msg, int useCount);
    // The request with one reference for the caller on its last use; null otherwise.
    virtual IReferable* TakePendingMsg(int key);
    virtual int GetPendingMsgId(int key);
    virtual int ReplyPendingMsg(int key, int result);
    virtual IReferable* RemovePendingMsgs(int msgId, int take, int param4, int idHandle, XHandle sender, void* user);
    virtual void ClearPendingMsgs();

    virtual void OnMsgCountWarning(XMsgQueue& queue);
    virtual void OnMsgTimeWarning(XMsgQueue& queue);
    virtual void OnMsgSizeWarning(XMsgQueue& queue);

    virtual int ReplyMsgEx(XMSG* msg, int param1, int param2, int param3, const char* text, const void* data,
                           XData* buffer);
    virtual int StoreIntAttr(int key, int value);
    virtual int StoreStrAttr(int key, const char* text);
    virtual void ClearAttrs();

    // The end of XBASIC::DestroyObject once the handler has returned: drops the queue and the
    // pending requests, calls OnDestroy(value) and hands the table's reference over for release.
    void FinishDestroy(int value);
    // The value OnDestroy gets when the destruction is finished by the object's worker.
    void SetDestroyValue(int value) { m_destroyValue.store(value, std::memory_order_relaxed); }
    void OnRunStopped() override;
    // "type name_object name", as the queue warnings name the object.
    std::string Describe() override;

    int ReplyMsg(XMSG* msg, int result);
    int SendToUser(int msgId, int param1, int param4);
    // Asks the manager to destroy this object on its own worker; the way a handler ends its object.
    int DestroySelf();

    XHandle GetUserHandle();
    int GetLastError() const { return m_lastError; }
    std::string GetTypeName();
    std::string GetObjName();
    // For subclass constructors, which name their type after the base has registered the object.
    void SetTypeName(const char* name);

    // The manager: Init builds it at library start, UnInit destroys it (carrying out the
    // destructions still asked of it) and reports every object still registered
    // ("CMSGObject::UnInit---Object[%x]---Not Destory\r\n", then a line with its names and handle)
    // and closes its handle; such an object is neither destroyed nor released.
    static int Init();
    static void UnInit();

protected:
    int m_lastError = 0;
    int m_countThreshold = 512;
    int m_timeThreshold = 4000;
    std::uint32_t m_sizeThreshold = 0x200000;

private:
    void TakeMatching(XMsgQueue& queue, std::deque<XMSG*>& taken, int idHandle, int msgId, int param4, XHandle sender,
                      void* user);

    // The attributes come first: a call through a handle that reads one then touches the lines next
    // to the object's start, which matters when many objects no longer fit the caches.
    CLock m_attrLock;
    std::map<int, void*> m_ptrAttrs;
    std::map<int, int> m_intAttrs;
    XHandle m_userHandle = 0;
    std::map<int, std::string> m_strAttrs;
    std::map<int, IReferable*> m_objAttrs;

    // Queue lock is CRun's object lock.
    int m_writeIndex = 0;
    XMsgQueue m_queues[2];
    std::uint64_t m_firstMsgTime = 0;
    std::uint32_t m_queuedBytes = 0;

    // A pending message is written only by whoever builds it, before AddPendingMsg; from then on
    // it is shared (the time-out copy may be in this object's queue while another thread takes the
    // request), so its mutable state, the remaining uses, lives here under the pending lock and the
    // message itself is only read.
    struct PendingEntry {
        XMSG* msg;
        int uses;
    };
    CLock m_pendingLock;
    std::map<int, PendingEntry> m_pending;

    XHandle m_handle = 0;
    std::atomic<int> m_destroyValue{0};
    // Under the attribute lock: queue warnings read them on pushing threads.
    std::string m_typeName;
    std::string m_objName;
};

// Posting to the object under a handle; the message object posts its replies and its requests to
// the manager through these. The other calls through a handle are in HandleCalls.h. Any thread.
// Posts the message. A message that cannot be delivered is released when it was floating; a
// caller that wants to keep it adds its own reference first. A null message is refused with
// EE_MSG_NOT_ALIVE.
int SendMsg(XHandle handle, XMSG* msg);
int SendMsgToHead(XHandle handle, XMSG* msg);
// A test of the object under a handle, run under its table's lock: it must take no other lock.
using ObjectTest = std::function<bool(const CMSGObject*)>;
// SendMsg when the object under the handle passes the test, tested and posted under one hold of
// the table's lock; otherwise as a post to a dead handle.
int SendMsgToKind(XHandle handle, const ObjectTest& test, XMSG* msg);
// Asks the manager to post msg to handle delayMs after this call (however long the manager takes
// to get to the request); returns msg's id-handle.
int SendDelayMsg(XHandle handle, XMSG* msg, int delayMs);
// The manager's handle, 0 outside CMSGObject::Init .. UnInit. The manager (XManager.h) sits above
// the message object, which reaches it only by messages to this handle.
XHandle GetManagerHandle();
// Asks the manager to destroy the object on its worker (DestroySelf, DestroyObjectAsyn). While the
// manager stops, its handle is already dead: the stop then carries the destruction out itself.
// Any thread; never destroys on the calling thread.
int AskManagerToDestroy(XHandle object);

// Whether a message matches cancellation arguments: any one given (non-zero) field that equals.
// msgParam4 stands for the message's param4 (a pending message's remaining uses).
bool MsgMatches(const XMSG* msg, int msgParam4, int idHandle, int msgId, int param4, XHandle sender, void* user);

}  // namespace XBASIC
