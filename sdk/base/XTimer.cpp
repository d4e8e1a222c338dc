#include "base/XTimer.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"

#include <algorithm>
#include <cstdio>

namespace XBASIC {

namespace {

// The global timer and the lock that guards the pointer. A user takes a reference under the lock,
// so a timer being destroyed by library stop stays alive until the last call that found it ends.
struct GlobalTimer {
    CLock lock;
    CXTimer* timer = nullptr;
};

GlobalTimer& Global()
{
    static GlobalTimer* const global = new GlobalTimer;
    return *global;
}

// A counted reference to the global timer (null before start and after stop).
class TimerRef {
public:
    TimerRef()
    {
        GlobalTimer& global = Global();
        CAutoLock hold(&global.lock);
        m_timer = global.timer;
        if (m_timer != nullptr)
            m_timer->AddRef();
    }
    ~TimerRef()
    {
        if (m_timer != nullptr)
            m_timer->Release();
    }
    TimerRef(const TimerRef&) = delete;
    TimerRef& operator=(const TimerRef&) = delete;
    CXTimer* operator->() const { return m_timer; }
    explicit operator bool() const { return m_timer != nullptr; }

private:
    CXTimer* m_timer;
};

}  // namespace

CXTimer::CXTimer()
{
    m_thread.Start(&CXTimer::ThreadMain, this, 0);
}

CXTimer::~CXTimer()
{
    Stop();
}

int CXTimer::SetXTimer(XHandle target, int periodMs, XMSG* msg, int firstDelayMs)
{
    if (periodMs < kMinPeriod)
        periodMs = kMinPeriod;
    std::uint64_t now = OS::GetTickMs();
    CAutoLock hold(&m_timerLock);
    int id = msg->GetId();
    msg->AddRef();
    std::uint64_t due = now + static_cast<std::uint64_t>(firstDelayMs < 0 ? periodMs : firstDelayMs);
    const bool first = m_newTimers.empty();
    m_newTimers.push_back(TimerEntry{id, due, periodMs, msg, target, m_nextOrder++});
    // The thread sleeps until its next due time: a new timer may be due before that. One wake-up
    // takes in every timer added until the thread runs.
    if (first)
        m_wake.Set();
    return id;
}

void CXTimer::SetXTimerElapse(int timerId, int periodMs)
{
    if (periodMs < kMinPeriod)
        std::printf("SetXTimerElapse__PARAM__ERROR\r\n");
    else if (periodMs % 100 != 0)
        std::printf("SetXTimerElapse_Warning_Not_100*N!\r\n");
    if (periodMs < kMinPeriod)
        periodMs = kMinPeriod;
    // The new period counts from this call, as a new timer's first one does, not from when the
    // timer thread takes the change in: a thread kept waiting for a CPU would otherwise put the
    // next firing off by its delay, and past a test's move of a held tick clock for good.
    const std::uint64_t asked = OS::GetTickMs();
    CAutoLock hold(&m_timerLock);
    if (m_periodChanges.empty())
        m_wake.Set();
    m_periodChanges[timerId] = PeriodChange{periodMs, asked};
}

XMSG* CXTimer::KillXTimer(int timerId)
{
    return TakeMsgById(timerId);
}

void CXTimer::PostDelayMsg(XHandle target, XMSG* msg, int delayMs, int extra)
{
    msg->AddRef();
    std::uint64_t due = OS::GetTickMs() + static_cast<std::uint64_t>(delayMs > 0 ? delayMs : 0);
    CAutoLock hold(&m_delayLock);
    // Behind every entry of the same due time (a multimap inserts at the end of equal keys).
    auto it = m_delayed.insert(std::make_pair(due, DelayedEntry{target, msg, extra}));
    // Only a message that becomes the first due changes when the thread must wake.
    if (it == m_delayed.begin())
        m_wake.Set();
}

unsigned CXTimer::ThreadMain(void* arg)
{
    static_cast<CXTimer*>(arg)->ThreadProc();
    return 0;
}

void CXTimer::ThreadProc()
{
    while (m_running.load(std::memory_order_acquire) == 1) {
        m_wake.Wait(NextWaitMs());
        if (m_running.load(std::memory_order_acquire) != 1)
            break;
        Tick();
    }
}

std::uint32_t CXTimer::NextWaitMs()
{
    const std::uint64_t now = OS::GetTickMs();
    std::uint64_t next = now + kLongestWaitMs;
    // Only this thread touches the running timers. Waking at the earliest due time, not before:
    // a tick posts every timer due within its tolerance, so the next wake-up is at least that far
    // off, however many timers there are.
    if (!m_active_timers.empty())
        next = std::min(next, m_active_timers.begin()->first.first);
    {
        CAutoLock hold(&m_delayLock);
        if (!m_delayed.empty())
            next = std::min(next, m_delayed.begin()->first);
    }
    {
        CAutoLock hold(&m_timerLock);
        if (!m_newTimers.empty() || !m_periodChanges.empty())
            return 0;
    }
    return next > now ? static_cast<std::uint32_t>(next - now) : 0;
}

void CXTimer::Enqueue(TimerQueue::node_type node)
{
    TimerEntry& entry = node.mapped();
    node.key() = DueKey(entry.due, entry.order);
    m_keyOfId[entry.id] = node.key();
    m_active_timers.insert(std::move(node));
}

void CXTimer::Drop(TimerQueue::node_type node)
{
    TimerEntry& entry = node.mapped();
    // A killed timer's id-handle may have been given to a newer timer that is still running.
    auto key = m_keyOfId.find(entry.id);
    if (key != m_keyOfId.end() && key->second == DueKey(entry.due, entry.order))
        m_keyOfId.erase(key);
    entry.msg->Release();
}

void CXTimer::Tick()
{
    {
        CAutoLock hold(&m_timerLock);
        for (const TimerEntry& entry : m_newTimers) {
            const DueKey key(entry.due, entry.order);
            m_active_timers.emplace(key, entry);
            m_keyOfId[entry.id] = key;
        }
        m_newTimers.clear();
        for (const auto& change : m_periodChanges) {
            auto key = m_keyOfId.find(change.first);
            if (key == m_keyOfId.end())
                continue;
            TimerQueue::node_type node = m_active_timers.extract(key->second);
            TimerEntry& entry = node.mapped();
            if (entry.msg->IsIdValid() && entry.msg->IdHandle() == change.first) {
                entry.period = change.second.period;
                entry.due = change.second.asked + static_cast<std::uint64_t>(change.second.period);
            }
            Enqueue(std::move(node));
        }
        m_periodChanges.clear();
    }
    std::uint64_t now = OS::GetTickMs();
    std::vector<DelayedEntry> due;
    {
        CAutoLock hold(&m_delayLock);
        auto end = m_delayed.upper_bound(now + 4);
        for (auto it = m_delayed.begin(); it != end; ++it)
            due.push_back(it->second);
        m_delayed.erase(m_delayed.begin(), end);
    }
    for (DelayedEntry& entry : due) {
        SendMsg(entry.target, entry.msg);
        entry.msg->Release();
    }
    // Every timer due within the tolerance fires once in this tick, in the order the timers were
    // set; one that has fallen behind goes back under its next due time and fires again at the
    // next tick.
    m_firing.clear();
    while (!m_active_timers.empty() && m_active_timers.begin()->first.first < now + 10)
        m_firing.push_back(m_active_timers.extract(m_active_timers.begin()));
    std::sort(m_firing.begin(), m_firing.end(), [](const TimerQueue::node_type& a, const TimerQueue::node_type& b) {
        return a.mapped().order < b.mapped().order;
    });
    for (TimerQueue::node_type& node : m_firing) {
        TimerEntry& entry = node.mapped();
        const std::uint64_t fired = entry.due;
        entry.due += static_cast<std::uint64_t>(entry.period);
        // A fresh copy is posted: the timer's own message is never queued, so a slow handler
        // never sees it change under it, and it never sits in a queue twice.
        int result = entry.msg->IsIdValid() ? SendMsg(entry.target, XMSG::NewCopyOf(entry.msg)) : EE_OBJ_NOT_EXIST;
        if (result == EE_OBJ_NOT_EXIST) {
            entry.due = fired;
            Drop(std::move(node));
            continue;
        }
        Enqueue(std::move(node));
    }
    m_firing.clear();
}

void CXTimer::Stop()
{
    if (m_running.exchange(0, std::memory_order_acq_rel) == 1) {
        m_wake.Set();
        m_thread.Join();
    }
    // Also reached from the destructor: a call that found the timer just before library stop may
    // have added an entry after the first pass.
    {
        CAutoLock hold(&m_timerLock);
        for (TimerEntry& entry : m_newTimers)
            entry.msg->Release();
        m_newTimers.clear();
        m_periodChanges.clear();
    }
    for (auto& active : m_active_timers)
        active.second.msg->Release();
    m_active_timers.clear();
    m_keyOfId.clear();
    CAutoLock hold(&m_delayLock);
    for (auto& delayed : m_delayed)
        delayed.second.msg->Release();
    m_delayed.clear();
}

CXTimer* GetXTimer()
{
    GlobalTimer& global = Global();
    CAutoLock hold(&global.lock);
    return global.timer;
}

int CreateXTimer()
{
    GlobalTimer& global = Global();
    CAutoLock hold(&global.lock);
    if (global.timer == nullptr) {
        global.timer = new CXTimer;
        global.timer->AddRef();
    }
    return 1;
}

void DestroyXTimer()
{
    CXTimer* timer;
    {
        GlobalTimer& global = Global();
        CAutoLock hold(&global.lock);
        timer = global.timer;
        global.timer = nullptr;
    }
    if (timer == nullptr)
        return;
    timer->Stop();
    timer->Release();
}

}  // namespace XBASIC

int XB_SetXTimer(XHandle target, int periodMs, XMSG* msg, int firstDelayMs)
{
    XBASIC::TimerRef timer;
    if (!timer) {
        if (msg != nullptr && msg->AddRef() != 0)
            msg->Release();
        return 0;
    }
    return timer->SetXTimer(target, periodMs, msg, firstDelayMs);
}

void XB_SetXTimerElapse(int timerId, int periodMs)
{
    XBASIC::TimerRef timer;
    if (timer)
        timer->SetXTimerElapse(timerId, periodMs);
}

XMSG* XB_KillXTimer(int timerId)
{
    // Killing needs no timer: the id-handle leaves the message-id table either way.
    return XBASIC::TakeMsgById(timerId);
}

void XB_StopXTimer(int& timerId)
{
    if (timerId == 0)
        return;
    if (XMSG* timer = XB_KillXTimer(timerId))
        timer->Release();
    timerId = 0;
}

void XB_PostDelayMsg(XHandle target, XMSG* msg, int delayMs, int extra)
{
    XBASIC::TimerRef timer;
    if (timer)
        timer->PostDelayMsg(target, msg, delayMs, extra);
    else if (msg != nullptr && msg->AddRef() != 0)
        msg->Release();
}
