// Task drivers: pools of threads of their own that run blocking calls for message handlers, which
// must not block. A task is the caller's message and a callback; serial tasks of one sender run
// one after the other; a task whose deadline passes while it waits is answered with -99991.
// Four process-wide drivers (indexes 0 to 3) live between library start and stop.
#pragma once

#include "base/MSGObject.h"
#include "base/XEvent.h"
#include "base/XThread.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>

// A task's work; its result is not used.
using XTaskCallback = int (*)(XMSG* msg);

namespace XBASIC {

enum : int {
    XMSG_ADD_TASK = 51,
    XMSG_SET_TASK_THREADS = 52,
};

class CXTaskDriver;

struct STaskItem {
    STaskItem(XMSG* message, XTaskCallback work, std::uint64_t due, bool isSerial);
    ~STaskItem();
    STaskItem(const STaskItem&) = delete;
    STaskItem& operator=(const STaskItem&) = delete;

    XMSG* msg;
    XTaskCallback callback;
    // Tick-clock ms; 0 = none.
    std::uint64_t deadline;
    bool serial;
};

struct STaskWorker {
    CXTaskDriver* owner;
    XThread thread;
    // Set by the worker as it leaves (under the worker lock); the record is then joined and freed.
    bool finished = false;
    // Set by a stop that gave up waiting for the worker's callback (under the worker lock): its
    // thread was let go, and the worker frees its own record as it leaves.
    bool abandoned = false;
};

// Messages 51 and 52 run on the driver's handler (one run-driver thread at a time); callbacks run
// on the driver's own workers with no lock held. The queue lock and the worker lock are taken one
// after the other, never nested; answers are sent after the queue lock is left. Every worker holds
// a reference to its driver until it has left, so a worker left behind by a stop never outlives
// what it uses.
class CXTaskDriver : public CMSGObject {
public:
    explicit CXTaskDriver(int maxThreads);
    ~CXTaskDriver() override;

    // Any thread. Registers msg's id-handle and sends message 51 to the driver. The send result
    // when it is negative (the task is not queued), else msg's id-handle, by which the caller may
    // withdraw the task (XBASIC::TakeMsgById) before it starts.
    static int PostTask(XHandle driver, XMSG* msg, XTaskCallback callback, int serial, int timeoutMs);
    // Any thread. Message 52: a new upper bound of workers, 1 to 200 (others are ignored).
    static int PostMaxThread(XHandle driver, int maxThreads);

    int OnMsg(XMSG* msg) override;
    // Stops the workers, waiting for running callbacks up to the stop's deadline (a callback that
    // runs on past it is left to finish alone, with a log line), then answers every waiting task
    // with EE_DISCONNECTED.
    void OnDestroy(int value) override;
    // The longest library stop waits for the callbacks still running on all drivers together.
    static constexpr std::uint32_t kStopWaitMs = 1000;

private:
    int AddTask(XMSG* msg, XTaskCallback callback, bool serial, int timeoutMs);
    // The next runnable task, taken out of the queue, or null. Expired tasks go to expired.
    STaskItem* GetTask(std::list<STaskItem*>& expired);
    // True when a stop has abandoned the worker meanwhile.
    bool WorkerProc(STaskWorker* worker);
    static unsigned WorkerMain(void* arg);
    // Waits for the workers until the tick-clock time (0: without limit); those still inside a
    // callback then are abandoned.
    void StopWorkers(std::uint64_t until);
    // Joins and frees the workers that have left; under the worker lock.
    void ReapFinished();

    std::atomic<int> m_running{1};
    CLock m_queueLock;
    std::list<STaskItem*> m_queue;
    // Senders whose serial task is running.
    std::map<int, int> m_busy;
    CLock m_workerLock;
    std::set<STaskWorker*> m_workers;
    int m_liveWorkers = 0;
    int m_maxThreads;
    CXEvent m_wake;
    // Set by every worker that leaves.
    CXEvent m_workerLeft;
};

}  // namespace XBASIC

// Creates driver index (0 to 3) with at most maxThreads workers, or changes the bound of the one
// that exists; other indexes are ignored. Library start and stop only.
void XB_CreateTaskDriver(int maxThreads, int index);
// -99999 for an index outside 0 to 3, else CXTaskDriver::PostTask on that driver. Any thread.
int XB_AddTask(XMSG* msg, XTaskCallback callback, int serial, int timeoutMs, int index);
// -99999 for an index outside 0 to 3, else CXTaskDriver::PostMaxThread. Any thread.
int XB_SetTaskDriverMaxThread(int ignored, int maxThreads, int index);
// Destroys every driver (their waiting tasks are answered with -100000), waiting for running
// callbacks at most CXTaskDriver::kStopWaitMs in all. Library stop only.
void XB_DestroyTaskDrivers();
