#include "base/TaskDriver.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XLog.h"

#include <algorithm>

#include <vector>

namespace XBASIC {

namespace {

constexpr int kDriverCount = 4;
constexpr std::uint64_t kIdleSeconds = 60;
constexpr std::uint32_t kIdleWaitMs = 1000;

// Written only by library start and stop; read by any thread that adds a task.
std::atomic<std::int32_t> g_drivers[kDriverCount] = {};
// The tick-clock time by which library stop gives up waiting for callbacks; 0 outside a stop.
std::atomic<std::uint64_t> g_stopBy{0};

bool ValidIndex(int index)
{
    return index >= 0 && index < kDriverCount;
}

int KeyOf(const STaskItem* item)
{
    return item->msg->sender.Value();
}

}  // namespace

STaskItem::STaskItem(XMSG* message, XTaskCallback work, std::uint64_t due, bool isSerial)
    : msg(message), callback(work), deadline(due), serial(isSerial)
{
    msg->AddRef();
}

STaskItem::~STaskItem()
{
    msg->Release();
}

CXTaskDriver::CXTaskDriver(int maxThreads) : m_maxThreads(maxThreads)
{
    SetTypeName("XBASIC::CXTaskDriver::CXTaskDriver");
}

CXTaskDriver::~CXTaskDriver()
{
    // A driver taken out of its table without OnDestroy still ends its workers first (a worker
    // left behind holds a reference, so none is left here).
    StopWorkers(0);
    for (STaskItem* item : m_queue)
        delete item;
}

int CXTaskDriver::PostTask(XHandle driver, XMSG* msg, XTaskCallback callback, int serial, int timeoutMs)
{
    if (msg == nullptr)
        return EE_MSG_NOT_ALIVE;
    const int idHandle = msg->GetId();
    // The callback travels in the message's data pointer, as the message layout has no other slot.
    const int sent = SendMsg(
        driver,
        XMSG::NewMsgFrom(0, XMSG_ADD_TASK, 0, serial, timeoutMs, reinterpret_cast<const void*>(callback), "", msg, 0));
    return sent < 0 ? sent : idHandle;
}

int CXTaskDriver::PostMaxThread(XHandle driver, int maxThreads)
{
    return SendMsg(driver, XMSG::NewMsg(XMSG_SET_TASK_THREADS, maxThreads));
}

int CXTaskDriver::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case XMSG_ADD_TASK:
        if (auto* task = dynamic_cast<XMSG*>(msg->pObject))
            AddTask(task, reinterpret_cast<XTaskCallback>(msg->pData), msg->param2 != 0, msg->param3);
        return 0;
    case XMSG_SET_TASK_THREADS:
        if (msg->param1 > 0 && msg->param1 <= 200) {
            CAutoLock hold(&m_workerLock);
            m_maxThreads = msg->param1;
        }
        return 0;
    default:
        return CMSGObject::OnMsg(msg);
    }
}

int CXTaskDriver::AddTask(XMSG* msg, XTaskCallback callback, bool serial, int timeoutMs)
{
    if (m_running.load() == 0) {
        ReplyMsg(msg, EE_DISCONNECTED);
        return -1;
    }
    const std::uint64_t deadline = timeoutMs > 0 ? OS::GetTickMs() + static_cast<std::uint64_t>(timeoutMs) : 0;
    auto* item = new STaskItem(msg, callback, deadline, serial);
    std::size_t queued;
    {
        CAutoLock hold(&m_queueLock);
        m_queue.push_back(item);
        queued = m_queue.size();
    }
    {
        CAutoLock hold(&m_workerLock);
        ReapFinished();
        int target = static_cast<int>(queued / 2);
        if (target <= 0)
            target = 1;
        if (target > m_maxThreads)
            target = m_maxThreads;
        while (m_liveWorkers < target) {
            auto* worker = new STaskWorker{this, {}};
            AddRef();
            // A thread that could not be made leaves no record behind for StopWorkers to wait on.
            if (worker->thread.Start(&CXTaskDriver::WorkerMain, worker) == 0) {
                delete worker;
                Release();
                break;
            }
            m_workers.insert(worker);
            ++m_liveWorkers;
        }
    }
    m_wake.Set();
    return 0;
}

STaskItem* CXTaskDriver::GetTask(std::list<STaskItem*>& expired)
{
    if (m_running.load() == 0)
        return nullptr;
    // A driver whose handle has left the table is being destroyed: its destruction may still wait
    // for the driver's message handling before it stops the workers, and a task started meanwhile
    // would run although its caller was promised -100000 for every task still waiting.
    if (IsObjExist(GetHandle()) == 0)
        return nullptr;
    const std::uint64_t now = OS::GetTickMs();
    CAutoLock hold(&m_queueLock);
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        STaskItem* item = *it;
        if (item->deadline != 0 && item->deadline < now) {
            expired.push_back(item);
            it = m_queue.erase(it);
            continue;
        }
        if (item->msg->IsIdValid() == 0) {
            // Withdrawn by its caller: dropped without an answer.
            delete item;
            it = m_queue.erase(it);
            continue;
        }
        const int key = KeyOf(item);
        if (key != 0 && item->serial) {
            if (m_busy.count(key) != 0) {
                ++it;
                continue;
            }
            m_busy[key] = key;
        }
        m_queue.erase(it);
        return item;
    }
    return nullptr;
}

unsigned CXTaskDriver::WorkerMain(void* arg)
{
    auto* worker = static_cast<STaskWorker*>(arg);
    CXTaskDriver* driver = worker->owner;
    // A worker that stop has let go frees its own record; any other is joined and freed by whoever
    // sees it finished, and must not be touched from here on.
    if (driver->WorkerProc(worker))
        delete worker;
    driver->Release();
    return 0;
}

bool CXTaskDriver::WorkerProc(STaskWorker* worker)
{
    std::uint64_t latest = OS::GetTickSeconds();
    std::uint64_t beforeLastTask = latest;
    std::list<STaskItem*> expired;
    while (m_running.load() != 0) {
        STaskItem* item = GetTask(expired);
        for (STaskItem* late : expired) {
            ReplyMsg(late->msg, EE_PENDING_TIMEOUT);
            delete late;
        }
        expired.clear();
        if (item == nullptr) {
            if (latest > beforeLastTask + kIdleSeconds)
                break;
            m_wake.Wait(kIdleWaitMs);
            latest = OS::GetTickSeconds();
            continue;
        }
        item->callback(item->msg);
        // Only a serial task holds its sender's key: a plain task of the same sender ending
        // meanwhile must not let the sender's next serial task start early.
        if (item->serial && KeyOf(item) != 0) {
            CAutoLock hold(&m_queueLock);
            m_busy.erase(KeyOf(item));
        }
        delete item;
        // The idle minute counts from the reading taken before this task: the clock is read only
        // between waits, so when the worker comes back from a callback changes nothing.
        beforeLastTask = latest;
    }
    bool abandoned;
    {
        CAutoLock hold(&m_workerLock);
        worker->finished = true;
        --m_liveWorkers;
        abandoned = worker->abandoned;
    }
    m_workerLeft.Set();
    return abandoned;
}

void CXTaskDriver::ReapFinished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        STaskWorker* worker = *it;
        if (!worker->finished) {
            ++it;
            continue;
        }
        // It has left its loop; joining waits only for the last instructions of its thread.
        worker->thread.Join();
        delete worker;
        it = m_workers.erase(it);
    }
}

void CXTaskDriver::StopWorkers(std::uint64_t until)
{
    m_running.store(0);
    std::size_t live;
    {
        CAutoLock hold(&m_workerLock);
        live = m_workers.size();
    }
    // One wake-up per worker: every idle one sees the cleared flag at once; one in a callback
    // finishes that callback first.
    for (std::size_t i = 0; i < live; ++i)
        m_wake.Set();
    for (;;) {
        {
            CAutoLock hold(&m_workerLock);
            ReapFinished();
            if (m_workers.empty())
                return;
        }
        const std::uint64_t now = OS::GetTickMs();
        if (until != 0 && now >= until)
            break;
        // Short slices: the limit is on the tick clock, which tests move forward.
        m_workerLeft.Wait(until == 0 ? XINFINITE
                                     : static_cast<std::uint32_t>(std::min<std::uint64_t>(until - now, 10)));
    }
    std::set<STaskWorker*> left;
    {
        CAutoLock hold(&m_workerLock);
        for (STaskWorker* worker : m_workers) {
            // It may have left since the last look: then it is joined as usual.
            if (worker->finished) {
                worker->thread.Join();
                delete worker;
                continue;
            }
            worker->abandoned = true;
            worker->thread.Detach();
            left.insert(worker);
        }
        m_workers.clear();
    }
    for (std::size_t i = 0; i < left.size(); ++i)
        XB_Log(__FILE__, __LINE__, 6, GetLogTag(), GetTypeName().c_str(), GetObjName().c_str(), "Stop",
               "a task still runs at library stop; it is left to finish alone\r\n");
}

void CXTaskDriver::OnDestroy(int value)
{
    const std::uint64_t stopBy = g_stopBy.load();
    StopWorkers(stopBy != 0 ? stopBy : OS::GetTickMs() + kStopWaitMs);
    std::list<STaskItem*> waiting;
    {
        CAutoLock hold(&m_queueLock);
        waiting.swap(m_queue);
        m_busy.clear();
    }
    for (STaskItem* item : waiting) {
        ReplyMsg(item->msg, EE_DISCONNECTED);
        delete item;
    }
    CMSGObject::OnDestroy(value);
}

}  // namespace XBASIC

using XBASIC::CXTaskDriver;

void XB_CreateTaskDriver(int maxThreads, int index)
{
    if (!XBASIC::ValidIndex(index))
        return;
    const XHandle existing = XBASIC::g_drivers[index].load();
    if (existing != 0) {
        CXTaskDriver::PostMaxThread(existing, maxThreads);
        return;
    }
    XBASIC::g_drivers[index].store((new CXTaskDriver(maxThreads))->GetHandle().Value());
}

int XB_AddTask(XMSG* msg, XTaskCallback callback, int serial, int timeoutMs, int index)
{
    if (!XBASIC::ValidIndex(index))
        return XBASIC::EE_BAD_PARAM;
    return CXTaskDriver::PostTask(XBASIC::g_drivers[index].load(), msg, callback, serial, timeoutMs);
}

int XB_SetTaskDriverMaxThread(int, int maxThreads, int index)
{
    if (!XBASIC::ValidIndex(index))
        return XBASIC::EE_BAD_PARAM;
    return CXTaskDriver::PostMaxThread(XBASIC::g_drivers[index].load(), maxThreads);
}

void XB_DestroyTaskDrivers()
{
    // One deadline for all drivers: a callback that never ends holds the stop once, not four times.
    XBASIC::g_stopBy.store(OS::GetTickMs() + CXTaskDriver::kStopWaitMs);
    for (int index = 0; index < XBASIC::kDriverCount; ++index) {
        const XHandle handle = XBASIC::g_drivers[index].exchange(0);
        if (handle != 0)
            XBASIC::DestroyObject(handle, 0);
    }
    XBASIC::g_stopBy.store(0);
}
