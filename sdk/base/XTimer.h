// The process-wide timer: one thread that posts periodic timer messages and one-shot delayed
// messages to handles. Other code reaches it through the XB_ functions.
#pragma once

#include "base/Lock.h"
#include "base/XEvent.h"
#include "base/XHandle.h"
#include "base/XMSG.h"
#include "base/XThread.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

namespace XBASIC {

// SetXTimer, SetXTimerElapse, KillXTimer and PostDelayMsg: any thread, handlers included; they
// never wait for the timer thread. Stop: the owner, once.
class CXTimer : public CXObject {
public:
    static constexpr int kMinPeriod = 20;

    CXTimer();
    ~CXTimer() override;

    // Posts a copy of msg to target every periodMs (at least 20) from now + firstDelayMs (one
    // period when negative). Returns the timer id (msg's id-handle).
    int SetXTimer(XHandle target, int periodMs, XMSG* msg, int firstDelayMs);
    // Gives the timer a new period (at least 20); it next fires one new period after this call.
    void SetXTimerElapse(int timerId, int periodMs);
    // Ends the timer; returns its message with one reference for the caller, or null.
    XMSG* KillXTimer(int timerId);
    void SetActive(int flag) { m_active.store(flag > 0 ? 1 : 0); }
    int GetActive() const { return m_active.load(); }
    void PostDelayMsg(XHandle target, XMSG* msg, int delayMs, int extra);
    // Ends the thread (once) and releases every entry without posting it.
    void Stop();

private:
    struct TimerEntry {
        int id;
        std::uint64_t due;
        int period;
        XMSG* msg;
        XHandle target;
        // The place of the timer among those set: timers due in one tick post in this order.
        std::uint64_t order;
    };
    // A period change waiting for the timer thread, with the tick of its call.
    struct PeriodChange {
        int period;
        std::uint64_t asked;
    };
    struct DelayedEntry {
        XHandle target;
        XMSG* msg;
        int extra;
    };
    // Running timers ordered by (due, order): a tick takes only what is due, and the next wake-up
    // is the first key, whatever the number of timers.
    using DueKey = std::pair<std::uint64_t, std::uint64_t>;
    using TimerQueue = std::map<DueKey, TimerEntry>;
    // The thread's longest sleep without a timer due: the tick clock's test offset may move
    // every due time forward meanwhile.
    static constexpr std::uint64_t kLongestWaitMs = 250;

    static unsigned ThreadMain(void* arg);
    void ThreadProc();
    // Until the earliest due timer or delayed message; 0 when new timers or period changes wait.
    std::uint32_t NextWaitMs();
    void Tick();
    // Timer thread: into the queue under its due key, and the id's key kept for period changes.
    void Enqueue(TimerQueue::node_type node);
    void Drop(TimerQueue::node_type node);

    CLock m_timerLock;
    std::vector<TimerEntry> m_newTimers;
    std::map<int, PeriodChange> m_periodChanges;
    std::uint64_t m_nextOrder = 0;
    // Timer thread only (and Stop after it has ended).
    TimerQueue m_active_timers;
    std::unordered_map<int, DueKey> m_keyOfId;
    // The timers of one tick while they fire (kept to reuse its room).
    std::vector<TimerQueue::node_type> m_firing;
    std::atomic<int> m_active{1};
    std::atomic<int> m_running{1};
    CXEvent m_wake;
    XThread m_thread;
    CLock m_delayLock;
    // By due time; equal due times keep the order in which they were given.
    std::multimap<std::uint64_t, DelayedEntry> m_delayed;
};

// The global timer, without a reference: for looking only (null before start and after stop).
CXTimer* GetXTimer();
// 1 when the global timer exists afterwards, else 0.
int CreateXTimer();
// Stops the timer and drops the global reference; a call that found the timer just before keeps
// it alive until that call ends.
void DestroyXTimer();

}  // namespace XBASIC

// Over the global timer; before it exists (or after it is gone) they do nothing and return 0/null.
int XB_SetXTimer(XHandle target, int periodMs, XMSG* msg, int firstDelayMs);
void XB_SetXTimerElapse(int timerId, int periodMs);
// The timer's message with one reference for the caller (Release it), or null.
XMSG* XB_KillXTimer(int timerId);
// Kills the timer whose id timerId holds, if any, releases its message and sets timerId to 0.
void XB_StopXTimer(int& timerId);
void XB_PostDelayMsg(XHandle target, XMSG* msg, int delayMs, int extra);
