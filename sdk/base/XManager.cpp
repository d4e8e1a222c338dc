#include "base/XManager.h"

#include "base/ActiveSwitch.h"
#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XIndex.h"
#include "base/XTimer.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace XBASIC {

namespace {

std::atomic<std::int32_t> g_managerHandle{0};

CLock& ManagerLock()
{
    static CLock* const lock = new CLock;
    return *lock;
}

// Destructions asked while the manager stops: its handle is dead from the stop's first step on,
// and an object that the stop destroys may hand its children to it (a device its media links, a
// server its connections). Under StoppingLock; the stop carries them out before the manager's
// handle reads 0.
struct SStopping {
    XHandle manager;
    std::vector<XHandle> objects;
};

CLock& StoppingLock()
{
    static CLock* const lock = new CLock;
    return *lock;
}

SStopping& Stopping()
{
    static auto* const stopping = new SStopping;
    return *stopping;
}

// Destroys, on the stopping thread, what was asked of the stopping manager, also what those
// destructions ask in turn; then ends the stop, so that nothing asked later waits in vain.
void DestroyAskedDuringStop()
{
    for (;;) {
        std::vector<XHandle> objects;
        {
            CAutoLock hold(&StoppingLock());
            if (Stopping().objects.empty()) {
                Stopping().manager = 0;
                g_managerHandle.store(0, std::memory_order_release);
                return;
            }
            objects.swap(Stopping().objects);
        }
        for (XHandle object : objects)
            DestroyObject(object, 0);
    }
}

}  // namespace

int AskManagerToDestroy(XHandle object)
{
    const XHandle manager = GetManagerHandle();
    const int posted = SendMsg(manager, XMSG::NewMsgFrom(object, XMSG_DESTROY_OBJECT));
    if (posted != EE_OBJ_NOT_EXIST || manager == 0 || object == manager)
        return posted;
    CAutoLock hold(&StoppingLock());
    if (Stopping().manager != manager)
        return posted;
    Stopping().objects.push_back(object);
    return 0;
}

XHandle GetManagerHandle()
{
    return g_managerHandle.load(std::memory_order_acquire);
}

CXManager::CXManager()
{
    SetTypeName("XBASIC::CXManager::CXManager");
}

XHandle CXManager::Create()
{
    return (new CXManager)->GetHandle();
}

int CMSGObject::Init()
{
    CAutoLock hold(&ManagerLock());
    if (g_managerHandle.load() == 0)
        g_managerHandle.store(CXManager::Create(), std::memory_order_release);
    return 0;
}

void CMSGObject::UnInit()
{
    XHandle manager = g_managerHandle.load();
    if (manager != 0) {
        {
            CAutoLock hold(&StoppingLock());
            Stopping().manager = manager;
        }
        DestroyObject(manager, 0);
        DestroyAskedDuringStop();
    }
    // Objects still registered are reported and neither destroyed nor released, but their handles
    // die here: the worker pool they were built on goes next, and a call through such a handle
    // after a restart would reach an object that points to a freed pool. Two leftover objects that
    // keep posting to each other stop at once, too.
    std::vector<XHandle> left;
    for (int k = 0; k < 8; ++k) {
        CXIndex& table = GetObjectTable(k);
        table.ResetCursor();
        XHandle handle = XHandle::Make(0, 0, k);
        while (table.GetNext(handle) != nullptr)
            left.push_back(handle);
    }
    for (XHandle handle : left) {
        auto* object = static_cast<CMSGObject*>(GetObjectTable(handle.Table()).Remove(handle));
        if (object == nullptr)
            continue;
        std::printf("CMSGObject::UnInit---Object[%p]---Not Destory\r\n", static_cast<void*>(object));
        std::printf("CMSGObject::UnInit---Object[%p]---%s---Handle[%d] Closed\r\n", static_cast<void*>(object),
                    object->Describe().c_str(), static_cast<int>(handle));
    }
    std::fflush(stdout);
}

int CXManager::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case XMSG_MANAGER_TICK:
        OnTick();
        break;
    case XMSG_DESTROY_OBJECT:
    case XMSG_DESTROY_OBJECT2:
        // The manager is destroyed by library stop only; asked to end itself it would wait for
        // its own handler.
        if (msg->sender != GetHandle())
            DestroyObject(msg->sender, 0);
        break;
    case XMSG_DELAY_MSG:
        if (auto* delayed = dynamic_cast<XMSG*>(msg->pObject))
            AddDelayMsg(msg->sender, msg->param1, delayed, msg->param2,
                        static_cast<std::uint64_t>(static_cast<std::uint32_t>(msg->param4)) << 32 |
                            static_cast<std::uint32_t>(msg->param3));
        break;
    case XMSG_CANCEL_DELAY_MSG:
        CancelDelayMsg(msg->param1);
        break;
    case XMSG_SET_ACTIVE:
        XB_SetActive(msg->param1);
        break;
    case XMSG_PENDING_TIMEOUT:
    case XMSG_SET_TYPE_NAME:
    case XMSG_SET_OBJ_NAME:
        return CMSGObject::OnMsg(msg);
    default:
        std::printf(">>>>>>>>>>>>Waning:NO DEAL MSG[%d]<<<<<<<<<<<<\n", msg->id);
        break;
    }
    return 0;
}

void CXManager::OnTick()
{
    std::uint64_t now = OS::GetTickMs();
    while (!m_delayed.empty()) {
        DelayedEntry& entry = m_delayed.front();
        if (now + 4 < entry.due)
            break;
        XMSG* msg = entry.msg;
        XHandle target = entry.target;
        m_delayed.pop_front();
        if (msg->IsIdValid())
            SendMsg(target, msg);
        msg->Release();
    }
    if (m_delayed.empty() && m_tickTimer != 0) {
        if (XMSG* timerMsg = XB_KillXTimer(static_cast<int>(m_tickTimer.load())))
            timerMsg->Release();
        m_tickTimer = 0;
    }
}

void CXManager::AddDelayMsg(XHandle target, int idHandle, XMSG* msg, int delayMs, std::uint64_t askedMs)
{
    msg->AddRef();
    const std::uint64_t due = askedMs + static_cast<std::uint64_t>(delayMs > 0 ? delayMs : 0);
    auto it = m_delayed.begin();
    while (it != m_delayed.end() && it->due <= due)
        ++it;
    m_delayed.insert(it, DelayedEntry{idHandle, due, target, msg});
    if (m_tickTimer == 0)
        m_tickTimer = XB_SetXTimer(GetHandle(), 100, XMSG::NewMsg(XMSG_MANAGER_TICK), -1);
}

void CXManager::CancelDelayMsg(int idHandle)
{
    for (auto it = m_delayed.begin(); it != m_delayed.end(); ++it) {
        if (it->idHandle == idHandle) {
            XMSG* msg = it->msg;
            m_delayed.erase(it);
            msg->Release();
            return;
        }
    }
}

void CXManager::ClearDelayMsgs()
{
    std::list<DelayedEntry> entries;
    entries.swap(m_delayed);
    for (DelayedEntry& entry : entries)
        entry.msg->Release();
}

void CXManager::OnDropMsg(XMSG* msg)
{
    // An object that ended itself, or that its owner let go (a device's media links), while the
    // stop came: the manager had not got to it yet.
    if ((msg->id == XMSG_DESTROY_OBJECT || msg->id == XMSG_DESTROY_OBJECT2) && msg->sender != GetHandle())
        DestroyObject(msg->sender, 0);
    CMSGObject::OnDropMsg(msg);
}

void CXManager::OnDestroy(int value)
{
    if (m_tickTimer != 0) {
        if (XMSG* timerMsg = XB_KillXTimer(static_cast<int>(m_tickTimer.load())))
            timerMsg->Release();
        m_tickTimer = 0;
    }
    ClearDelayMsgs();
    CMSGObject::OnDestroy(value);
}

}  // namespace XBASIC
