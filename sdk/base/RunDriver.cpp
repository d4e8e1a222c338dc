#include "base/RunDriver.h"

#include "platform/sys/clock.h"
#include "platform/sys/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

namespace XBASIC {

namespace {

std::atomic<CRunDriver*> g_driver{nullptr};
thread_local CRun* t_currentUnit = nullptr;
thread_local bool t_onWorker = false;

struct DriverList {
    CLock lock;
    std::vector<CRunDriver*> drivers;
};

DriverList& Drivers()
{
    static DriverList* const list = new DriverList;
    return *list;
}

}  // namespace

CRun::CRun(CRunDriver* driver) : m_driver(driver != nullptr ? driver : GetRunDriver()) { }

int CRun::ToRun(int head)
{
    return m_driver->AddRun(this, head);
}

int CRun::StopRun()
{
    return m_driver->RemoveRun(this);
}

CRunDriver::CRunDriver(int threads)
{
    Start(threads);
    DriverList& list = Drivers();
    CAutoLock hold(&list.lock);
    list.drivers.push_back(this);
}

void CRunDriver::WorkerWake::Set()
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        ++count;
    }
    wake.notify_one();
}

void CRunDriver::WorkerWake::Wait()
{
    std::unique_lock<std::mutex> hold(mutex);
    wake.wait(hold, [this] { return count > 0; });
    --count;
}

CRunDriver::~CRunDriver()
{
    // A worker abandoned by Stop may still be inside its run: its driver lives until it ends.
    Stop();
    if (m_workers != nullptr)
        AwaitWorkers(std::numeric_limits<std::uint64_t>::max());
    delete[] m_wake;
    delete[] m_workers;
    DriverList& list = Drivers();
    CAutoLock hold(&list.lock);
    list.drivers.erase(std::remove(list.drivers.begin(), list.drivers.end(), this), list.drivers.end());
}

CRun* CRunDriver::CurrentUnit()
{
    return t_currentUnit;
}

bool CRunDriver::OnWorker()
{
    return t_onWorker;
}

int CRunDriver::ThreadCountFor(int requested, int cpus)
{
    if (requested > 0)
        return requested;
    return std::clamp(cpus, 2, 8);
}

int CRunDriver::AddRun(CRun* unit, int head)
{
    int wake = -1;
    {
        CSpinHold hold(m_queueLock);
        unit->m_reRun.store(1, std::memory_order_release);
        if (unit->m_runState.load(std::memory_order_relaxed) == RUN_IDLE) {
            unit->m_runState.store(RUN_QUEUED, std::memory_order_release);
            if (head != 0)
                m_ready.push_front(unit);
            else
                m_ready.push_back(unit);
            ShowQueued();
            // Only a sleeping worker is woken (a packet for an awake one would later wake a
            // sleeper for nothing), and none while a worker woken before is still on its way: it
            // takes this unit, or wakes the next sleeper as it takes another.
            wake = PickWake();
        }
    }
    if (wake >= 0)
        m_wake[wake].Set();
    return 1;
}

int CRunDriver::PickWake()
{
    if (m_onWay >= 0 || m_sleepers.empty())
        return -1;
    m_onWay = m_sleepers.back();
    m_sleepers.pop_back();
    m_wakeUps.fetch_add(1, std::memory_order_relaxed);
    return m_onWay;
}

int CRunDriver::HandOn()
{
    return m_ready.empty() ? -1 : PickWake();
}

int CRunDriver::GetSleeping()
{
    CSpinHold hold(m_queueLock);
    return static_cast<int>(m_sleepers.size());
}

int CRunDriver::RemoveRun(CRun* unit)
{
    {
        CSpinHold hold(m_queueLock);
        int state = unit->m_runState.load(std::memory_order_relaxed);
        if (state == RUN_STOP_REQUESTED)
            return -1;
        if (state >= 0) {
            unit->m_runState.store(RUN_STOP_REQUESTED, std::memory_order_release);
        } else if (state == RUN_QUEUED) {
            m_ready.erase(std::find(m_ready.begin(), m_ready.end(), unit));
            ShowQueued();
            unit->m_runState.store(RUN_STOPPED, std::memory_order_release);
        } else if (state == RUN_IDLE) {
            unit->m_runState.store(RUN_STOPPED, std::memory_order_release);
        }
    }
    WaitStopped(unit);
    return 0;
}

int CRunDriver::RemoveRunLater(CRun* unit)
{
    CSpinHold hold(m_queueLock);
    int state = unit->m_runState.load(std::memory_order_relaxed);
    if (state == RUN_STOP_REQUESTED) {
        unit->m_stopAfterRun = true;
        return -1;
    }
    if (state >= 0) {
        unit->m_runState.store(RUN_STOP_REQUESTED, std::memory_order_release);
        unit->m_stopAfterRun = true;
        return 1;
    }
    if (state == RUN_QUEUED) {
        m_ready.erase(std::find(m_ready.begin(), m_ready.end(), unit));
        ShowQueued();
    }
    unit->m_runState.store(RUN_STOPPED, std::memory_order_release);
    return 0;
}

void CRunDriver::WaitStopped(CRun* unit)
{
    for (;;) {
        {
            CSpinHold hold(m_queueLock);
            if (unit->m_runState.load(std::memory_order_relaxed) == RUN_STOPPED)
                return;
        }
        sys::sleep_ms(1);
    }
}

CRun* CRunDriver::TakeFront(int worker)
{
    if (m_ready.empty())
        return nullptr;
    CRun* unit = m_ready.front();
    m_ready.pop_front();
    ShowQueued();
    unit->m_runState.store(worker, std::memory_order_release);
    unit->m_reRun.store(0, std::memory_order_release);
    return unit;
}

CRun* CRunDriver::GetRun(int worker)
{
    CRun* unit;
    int wake = -1;
    {
        CSpinHold hold(m_queueLock);
        unit = TakeFront(worker);
        if (unit != nullptr)
            wake = HandOn();
    }
    if (wake >= 0)
        m_wake[wake].Set();
    return unit;
}

bool CRunDriver::GraceOver() const
{
    const std::uint64_t end = m_graceEnd.load(std::memory_order_acquire);
    return end != 0 && sys::tick_ms() >= end;
}

CRun* CRunDriver::GetRunOrSleep(int worker)
{
    for (bool stayed = false;; stayed = true) {
        CRun* unit = nullptr;
        int wake = -1;
        bool stay = false;
        {
            CSpinHold hold(m_queueLock);
            // This worker has reached the queue, whatever it finds there: a later post may wake
            // another.
            if (m_onWay == worker)
                m_onWay = -1;
            if (GraceOver())
                return nullptr;
            unit = TakeFront(worker);
            if (unit != nullptr) {
                wake = HandOn();
            } else if (!stayed && m_onWay < 0 && m_workers[worker].idleAverageUs < kSpinUs &&
                       m_running.load(std::memory_order_relaxed) == 1) {
                // Its recent waits were short: it stays awake for the next post, as the worker on
                // its way to the queue, so that the post wakes no one.
                m_onWay = worker;
                m_spins.fetch_add(1, std::memory_order_relaxed);
                stay = true;
            } else {
                // Counted under the queue lock, so a unit queued after this look finds the sleeper
                // and wakes it.
                m_sleepers.push_back(worker);
            }
        }
        if (wake >= 0)
            m_wake[wake].Set();
        if (!stay)
            return unit;
        SpinForPost();
    }
}

void CRunDriver::SpinForPost() const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
    for (unsigned i = 1;; ++i) {
        if (m_queued.load(std::memory_order_relaxed) > 0 || m_running.load(std::memory_order_relaxed) != 1)
            return;
        if (i % 32 == 0 && std::chrono::steady_clock::now() >= until)
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
}

void CRunDriver::WorkerState::NoteIdle(std::chrono::steady_clock::duration idle)
{
    // Longer waits count as a few spins' worth, so that a run of short ones soon outweighs them.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(idle).count();
    const std::uint32_t capped = static_cast<std::uint32_t>(std::clamp<std::int64_t>(us, 0, kIdleCapUs));
    idleAverageUs = (3 * idleAverageUs + capped) / 4;
}

CRun* CRunDriver::ResposeRun(int worker, CRun* unit)
{
    CRun* stopped = nullptr;
    CRun* next = nullptr;
    int wake = -1;
    {
        CSpinHold hold(m_queueLock);
        const bool graceOver = GraceOver();
        int state = unit->m_runState.load(std::memory_order_relaxed);
        if (state == RUN_STOP_REQUESTED) {
            unit->m_runState.store(RUN_STOPPED, std::memory_order_release);
            if (unit->m_stopAfterRun) {
                unit->m_stopAfterRun = false;
                stopped = unit;
            }
        } else if (state != worker) {
            std::printf("CRunDriver::%s:%d____LIB_ERRROR\r\n", "XBASIC::CRunDriver::ResposeRun", 202);
        } else if (unit->m_reRun.load(std::memory_order_relaxed) == 1 && !graceOver) {
            unit->m_reRun.store(0, std::memory_order_release);
            return unit;
        } else if (unit->m_reRun.load(std::memory_order_relaxed) == 1) {
            // A stopping driver past its grace time: the run it asked for is left queued, so that
            // Stop reports it.
            unit->m_runState.store(RUN_QUEUED, std::memory_order_release);
            m_ready.push_back(unit);
            ShowQueued();
        } else {
            unit->m_runState.store(RUN_IDLE, std::memory_order_release);
        }
        if (!graceOver)
            next = TakeFront(worker);
        if (next != nullptr)
            wake = HandOn();
    }
    if (wake >= 0)
        m_wake[wake].Set();
    // Outside the queue lock: the unit may post, destroy others and hand itself over.
    if (stopped != nullptr)
        stopped->OnRunStopped();
    return next;
}

unsigned CRunDriver::WorkerMain(void* arg)
{
    auto* start = static_cast<WorkerArg*>(arg);
    CRunDriver* driver = start->driver;
    int index = start->index;
    delete start;
    t_onWorker = true;
    WorkerState& self = driver->m_workers[index];
    // A stopping driver's workers still run what is ready; they end when they find nothing.
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        CRun* unit = driver->GetRunOrSleep(index);
        if (unit == nullptr) {
            if (driver->m_running.load(std::memory_order_acquire) != 1)
                break;
            // Every worker sleeps until it is woken: a unit queued while all are busy is taken by
            // the first that finishes its run (ResposeRun), so none needs to poll.
            driver->m_wake[index].Wait();
            continue;
        }
        self.NoteIdle(std::chrono::steady_clock::now() - idleSince);
        while (unit != nullptr) {
            self.running.store(unit, std::memory_order_release);
            t_currentUnit = unit;
            unit->Run();
            t_currentUnit = nullptr;
            self.running.store(nullptr, std::memory_order_release);
            unit = driver->ResposeRun(index, unit);
        }
        idleSince = std::chrono::steady_clock::now();
    }
    // Notified under the mutex: the driver may be deleted as soon as the mutex is free again (an
    // abandoned worker's driver is deleted by whoever waits for it).
    std::lock_guard<std::mutex> hold(driver->m_endedMutex);
    self.ended = true;
    driver->m_endedChanged.notify_all();
    return 0;
}

void CRunDriver::Start(int threads)
{
    if (m_running.load() == 0 || m_threads != nullptr)
        return;
    int n = ThreadCountFor(threads, sys::cpu_count());
    m_threads = new XThread[n];
    m_wake = new WorkerWake[n];
    m_workers = new WorkerState[n];
    m_threadCount = n;
    for (int i = 0; i < n; ++i)
        m_threads[i].Start(&CRunDriver::WorkerMain, new WorkerArg{this, i}, 0);
}

int CRunDriver::AwaitWorkers(std::uint64_t until)
{
    std::unique_lock<std::mutex> hold(m_endedMutex);
    for (;;) {
        int running = 0;
        for (int i = 0; i < m_threadCount; ++i)
            running += m_workers[i].ended ? 0 : 1;
        if (running == 0)
            return 0;
        const std::uint64_t now = sys::tick_ms();
        if (now >= until)
            return running;
        // Short slices: the limit is on the tick clock, which tests move forward.
        m_endedChanged.wait_for(hold, std::chrono::milliseconds(std::min<std::uint64_t>(until - now, 10)));
    }
}

int CRunDriver::Stop()
{
    if (m_running.load() == 0 || m_threads == nullptr)
        return 0;
    const std::uint64_t graceEnd = sys::tick_ms() + kStopGraceMs;
    m_graceEnd.store(graceEnd, std::memory_order_release);
    m_running.store(0, std::memory_order_release);
    // One wake-up each is enough: a worker looks at the running flag before every wait, and the
    // wake-ups count, so one that was about to wait finds this one.
    for (int i = 0; i < m_threadCount; ++i)
        m_wake[i].Set();
    int abandoned = AwaitWorkers(graceEnd + kStopGraceMs);
    for (int i = 0; i < m_threadCount; ++i) {
        bool ended;
        {
            std::lock_guard<std::mutex> hold(m_endedMutex);
            ended = m_workers[i].ended;
        }
        if (ended) {
            m_threads[i].Join();
            continue;
        }
        // Still inside a run: it goes on alone, and this driver stays allocated for it.
        CRun* unit = m_workers[i].running.load(std::memory_order_acquire);
        std::printf("CRunDriver::Stop---Worker[%d]---Abandoned In Run[%p][%s]\r\n", i, static_cast<void*>(unit),
                    unit != nullptr ? unit->Describe().c_str() : "");
        m_threads[i].Detach();
    }
    delete[] m_threads;
    m_threads = nullptr;
    std::deque<CRun*> left;
    {
        CSpinHold hold(m_queueLock);
        m_sleepers.clear();
        m_onWay = -1;
        for (CRun* unit : m_ready) {
            if (unit->m_runState.load(std::memory_order_relaxed) == RUN_QUEUED) {
                unit->m_runState.store(RUN_IDLE, std::memory_order_release);
                left.push_back(unit);
            }
        }
        m_ready.clear();
        ShowQueued();
    }
    // Only a stop that ran out of time leaves units queued.
    for (CRun* unit : left)
        std::printf("CRunDriver::Stop---Unit[%p][%s]---Abandoned Queued\r\n", static_cast<void*>(unit),
                    unit->Describe().c_str());
    std::fflush(stdout);
    return abandoned;
}

CRunDriver* GetRunDriver()
{
    return g_driver.load(std::memory_order_acquire);
}

void CreateRunDriver(int threads)
{
    if (g_driver.load() == nullptr)
        g_driver.store(new CRunDriver(threads), std::memory_order_release);
}

void DestroyRunDriver()
{
    CRunDriver* driver = g_driver.load();
    if (driver == nullptr)
        return;
    if (driver->Stop() == 0) {
        delete driver;
    } else {
        // A worker was abandoned inside a run that may never end: its driver is kept for it, and
        // nobody waits for it.
        static std::vector<CRunDriver*>* const kept = new std::vector<CRunDriver*>;
        kept->push_back(driver);
    }
    g_driver.store(nullptr, std::memory_order_release);
}

void SetRunDriversActive(int flag)
{
    DriverList& list = Drivers();
    CAutoLock hold(&list.lock);
    for (CRunDriver* driver : list.drivers)
        driver->SetActive(flag);
}

}  // namespace XBASIC
