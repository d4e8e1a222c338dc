// The worker pool that runs every schedulable unit (every message object's handler): one thread
// per unit at a time, a unit that asks to run while running runs again on the same thread, and
// stopping a unit waits for its current run to end.
#pragma once

#include "base/Lock.h"
#include "base/SpinLock.h"
#include "base/Referable.h"
#include "base/XThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace XBASIC {

class CRunDriver;

// Run states of a unit.
enum : int {
    RUN_IDLE = -2,
    RUN_QUEUED = -1,
    RUN_STOP_REQUESTED = -50,
    RUN_STOPPED = -100,
};

// A unit the driver runs. ToRun: any thread. StopRun: any thread except the unit's own Run (it would
// wait for itself).
class CRun : public CXObject {
public:
    // The global driver when driver is null.
    explicit CRun(CRunDriver* driver = nullptr);

    virtual int ToRun(int head = 0);
    virtual int Run() = 0;
    // Returns after a running Run has ended: 0, or -1 when another stop is already in progress.
    virtual int StopRun();
    // Called once, on the worker, right after the run during which CRunDriver::RemoveRunLater
    // stopped the unit; the unit may hand itself over for release here.
    virtual void OnRunStopped() { }
    // How the driver names the unit when it reports it (stop): empty in the base.
    virtual std::string Describe() { return std::string(); }

    // RUN_IDLE, RUN_QUEUED, the worker index while running, RUN_STOP_REQUESTED or RUN_STOPPED.
    int GetRunState() const { return m_runState.load(std::memory_order_acquire); }
    int GetReRun() const { return m_reRun.load(std::memory_order_acquire); }
    CRunDriver* GetDriver() const { return m_driver; }

protected:
    CRunDriver* m_driver;
    CLock m_objLock;

private:
    friend class CRunDriver;
    // Changed only under the driver's queue lock; read anywhere.
    std::atomic<int> m_runState{RUN_IDLE};
    std::atomic<int> m_reRun{0};
    // Under the driver's queue lock: OnRunStopped is due when the current run ends.
    bool m_stopAfterRun = false;
};

// Any thread may add and remove units; Start and Stop from the thread that owns the driver.
class CRunDriver : public CXObject {
public:
    explicit CRunDriver(int threads);
    ~CRunDriver() override;

    int AddRun(CRun* unit, int head);
    int RemoveRun(CRun* unit);
    // Stops the unit without waiting, for callers that must not wait for a run (a handler waiting
    // for another handler that waits for it would wait for ever): 0 when it was not running (it is
    // stopped now), 1 when its run goes on and its worker calls OnRunStopped once it has ended, -1
    // when another stop is in progress (OnRunStopped follows that run all the same).
    int RemoveRunLater(CRun* unit);
    CRun* GetRun(int worker);
    CRun* ResposeRun(int worker, CRun* unit);
    void Start(int threads);
    // Ends the workers within 2 x kStopGraceMs of the tick clock: they run what is queued for up to
    // kStopGraceMs, then take and re-run nothing more; a worker still inside a run kStopGraceMs
    // later is abandoned (it goes on alone, and the driver must then outlive it). What was left is
    // reported on standard output ("CRunDriver::Stop---..."). Returns the number of abandoned
    // workers.
    int Stop();
    // Waits (without the queue lock) until the unit has reached RUN_STOPPED.
    void WaitStopped(CRun* unit);

    int GetThreadCount() const { return m_threadCount; }
    // Diagnostics: the wake-ups given to sleeping workers so far, the times a worker stayed awake
    // for the next post, and the workers asleep now.
    std::uint64_t GetWakeUps() const { return m_wakeUps.load(std::memory_order_relaxed); }
    std::uint64_t GetSpins() const { return m_spins.load(std::memory_order_relaxed); }
    int GetSleeping();
    int GetActive() const { return m_active.load(); }
    void SetActive(int flag) { m_active.store(flag); }

    // The unit whose Run the calling thread is executing, or null (not on a worker, or between runs).
    static CRun* CurrentUnit();
    // Whether the calling thread is a worker of some driver (inside a run or OnRunStopped).
    static bool OnWorker();

    // A requested count above 0 is kept; otherwise the CPU count clamped to 2..8.
    static int ThreadCountFor(int requested, int cpus);

    static constexpr std::uint64_t kStopGraceMs = 1000;
    // A worker that finds nothing stays awake this long for the next post, when its recent waits
    // for work were shorter than that on average, so that under steady traffic a post costs no
    // system call to wake it; one such worker at a time. Waits of kIdleCapUs or more count as
    // kIdleCapUs, so that a few short ones after a quiet spell bring the average down.
    static constexpr std::uint32_t kSpinUs = 50;
    static constexpr std::uint32_t kIdleCapUs = 4 * kSpinUs;

private:
    struct WorkerArg {
        CRunDriver* driver;
        int index;
    };
    static unsigned WorkerMain(void* arg);
    CRun* TakeFront(int worker);
    // Under the queue lock: a stopping driver whose grace time is over takes and re-runs nothing.
    bool GraceOver() const;
    // Stop's wait for the workers, bounded; the number that did not end.
    int AwaitWorkers(std::uint64_t until);
    // GetRun for a worker that waits on the wake event when it finds nothing, after staying awake
    // for the next post when its recent waits were short.
    CRun* GetRunOrSleep(int worker);
    // Returns when a unit is queued, the driver stops or kSpinUs have passed.
    void SpinForPost() const;
    // Under the queue lock: the most recent sleeper, when there is one and no other woken worker
    // is still on its way to the queue; -1 otherwise. Set it outside the lock.
    int PickWake();
    // Under the queue lock, by a worker that took a unit: the sleeper to wake for what is still
    // queued (PickWake), before the taker runs its unit, which may block.
    int HandOn();

    std::atomic<int> m_active{1};
    CSpinLock m_queueLock;
    std::deque<CRun*> m_ready;
    // The size of m_ready, for a worker that watches it without the lock; on a cache line of its
    // own, so that the watching does not pull the lock's line and the lists' away from the
    // workers that change them.
    alignas(64) std::atomic<std::size_t> m_queued{0};
    // Under the queue lock, after every change of m_ready.
    void ShowQueued() { m_queued.store(m_ready.size(), std::memory_order_relaxed); }
    // Workers that found nothing and wait (or are about to wait) on their wake event, the most
    // recent last; under the queue lock. The most recent is woken first: its core is still warm.
    alignas(64) std::vector<int> m_sleepers;
    // The worker woken last that has not yet looked at the queue, or the one staying awake for the
    // next post (-1: none); under the queue lock. One such worker at a time: a burst of posts wakes
    // one, and each worker that takes a unit while more are queued wakes the next before it runs
    // its own. So no queued unit waits behind a run that blocks while a worker sleeps, yet a burst
    // that the first worker drains quickly costs a few wake-ups, not one per post.
    int m_onWay = -1;
    std::atomic<std::uint64_t> m_wakeUps{0};
    std::atomic<std::uint64_t> m_spins{0};
    // A counting wake-up per worker; it lives as long as the driver, so a set may come after the queue lock is left,
    // and wakes its waiter without making it wait for the setter's lock.
    struct WorkerWake {
        std::mutex mutex;
        std::condition_variable wake;
        int count = 0;
        void Set();
        void Wait();
    };
    WorkerWake* m_wake = nullptr;
    XThread* m_threads = nullptr;
    int m_threadCount = 0;
    std::atomic<int> m_running{1};
    // Set by Stop: tick-clock time after which workers take and re-run nothing (0: not stopping).
    std::atomic<std::uint64_t> m_graceEnd{0};
    // Per worker: the unit it runs (for the report of an abandoned worker) and whether it ended.
    struct WorkerState {
        std::atomic<CRun*> running{nullptr};
        bool ended = false;  // under m_endedMutex
        // The worker's own: how long its recent waits for a unit lasted, on average.
        std::uint32_t idleAverageUs = kIdleCapUs;
        void NoteIdle(std::chrono::steady_clock::duration idle);
    };
    WorkerState* m_workers = nullptr;
    std::mutex m_endedMutex;
    std::condition_variable m_endedChanged;
};

// The global driver, between CreateRunDriver and DestroyRunDriver (null otherwise).
CRunDriver* GetRunDriver();
void CreateRunDriver(int threads);
// Stops the global driver and deletes it, unless a worker had to be abandoned: then the driver is
// kept for that worker and only forgotten.
void DestroyRunDriver();
void SetRunDriversActive(int flag);

}  // namespace XBASIC
