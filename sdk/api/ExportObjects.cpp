/*
 * Keeps one process-wide registry, under a single mutex, of what has to end before the runtime
 * stops: object handles, threads and the wait objects of blocking calls. Entries are added only
 * while it is open. A stop runs WakeWaits first, which closes it and waits for the blocking calls
 * to leave, then CloseAndEnd, which ends the objects and threads. The mutex is not recursive, so a
 * function given to Make must not call back into this class.
 */
#include "api/ExportObjects.h"

#include "base/HandleCalls.h"
#include "base/XMSG.h"
#include "base/XThread.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <iterator>
#include <set>
#include <utility>

namespace ULVR_LIB {

namespace {

struct SThread {
    XBASIC::XThread thread;
    unsigned (*run)(void*) = nullptr;
    void* arg = nullptr;
    // Set as the thread's last step, so that StartThread can join the entry without waiting for
    // the search itself.
    std::atomic<bool> done{false};
};

unsigned RunThread(void* arg)
{
    auto* entry = static_cast<SThread*>(arg);
    const unsigned result = entry->run(entry->arg);
    entry->done.store(true);
    return result;
}

struct Registry {
    std::mutex lock;
    bool open = false;
    std::set<int> handles;
    std::list<std::unique_ptr<SThread>> threads;
    // The wait objects of blocking calls now waiting; waitsEnded tells the stop when one leaves.
    std::set<int> waits;
    std::condition_variable waitsEnded;
};

void PostWake(XHandle wait)
{
    XBASIC::SendMsg(wait, XMSG::NewMsg(CExportObjects::kStopWakeId, CExportObjects::kStopWakeId));
}

// Never destroyed: a user's thread may call an export while the process exits.
Registry& TheRegistry()
{
    static auto* registry = new Registry();
    return *registry;
}

}  // namespace

void CExportObjects::Open()
{
    std::lock_guard<std::mutex> hold(TheRegistry().lock);
    TheRegistry().open = true;
}

int CExportObjects::CloseAndEnd()
{
    std::set<int> handles;
    std::list<std::unique_ptr<SThread>> threads;
    {
        std::lock_guard<std::mutex> hold(TheRegistry().lock);
        TheRegistry().open = false;
        // Taken out under the lock but ended after it is released: a handler still running may
        // call Forget, as IMediaDataObj does, and would block for good if this thread held the
        // lock while waiting for it.
        handles.swap(TheRegistry().handles);
        threads.swap(TheRegistry().threads);
    }
    int left = 0;
    for (const int handle : handles)
        left += XBASIC::DestroyObject(XHandle(handle), 0) == 0 ? 1 : 0;
    for (const auto& entry : threads)
        entry->thread.Join();
    return left;
}

XHandle CExportObjects::Make(const std::function<XHandle()>& make)
{
    std::lock_guard<std::mutex> hold(TheRegistry().lock);
    if (!TheRegistry().open)
        return XHandle(XBASIC::EE_OBJ_NOT_EXIST);
    auto& handles = TheRegistry().handles;
    // Objects that ended by themselves (finished upgrades) leave the set here.
    for (auto it = handles.begin(); it != handles.end();)
        it = XBASIC::IsObjExist(XHandle(*it)) ? std::next(it) : handles.erase(it);
    const XHandle handle = make();
    // x
    if (XBASIC::IsObjExist(handle))
        handles.insert(handle.Value());
    return handle;
}

void CExportObjects::Forget(XHandle handle)
{
    std::lock_guard<std::mutex> hold(TheRegistry().lock);
    TheRegistry().handles.erase(handle.Value());
}

bool CExportObjects::AddWait(XHandle wait)
{
    {
        std::lock_guard<std::mutex> hold(TheRegistry().lock);
        // The test and the insert share one hold of the lock, so a wait is either in the set when
        // WakeWaits goes through it or finds the registry closed and is woken here.
        if (TheRegistry().open) {
            TheRegistry().waits.insert(wait.Value());
            return true;
        }
    }
    PostWake(wait);
    return false;
}

void CExportObjects::EndWait(XHandle wait)
{
    std::lock_guard<std::mutex> hold(TheRegistry().lock);
    if (TheRegistry().waits.erase(wait.Value()) != 0)
        TheRegistry().waitsEnded.notify_all();
}

void CExportObjects::WakeWaits()
{
    std::unique_lock<std::mutex> hold(TheRegistry().lock);
    TheRegistry().open = false;
    // Posting takes only the wait object's table lock, never this one's.
    for (const int wait : TheRegistry().waits)
        PostWake(XHandle(wait));
    // The wait gives up the lock while it sleeps, which lets EndWait in. Each AddWait that
    // returned true needs its EndWait, or the stop hangs here.
    TheRegistry().waitsEnded.wait(hold, [] { return TheRegistry().waits.empty(); });
}

bool CExportObjects::StartThread(unsigned (*run)(void*), void* arg)
{
    std::list<std::unique_ptr<SThread>> finished;
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(TheRegistry().lock);
        auto& threads = TheRegistry().threads;
        // Threads that have ended are joined here, so that a program searching all day keeps none.
        for (auto it = threads.begin(); it != threads.end();) {
            if ((*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
        if (TheRegistry().open) {
            auto entry = std::make_unique<SThread>();
            entry->run = run;
            entry->arg = arg;
            // The thread keeps the entry's address, which stays valid when the unique_ptr moves
            // into the list.
            if (entry->thread.Start(RunThread, entry.get()) == 1) {
                threads.push_back(std::move(entry));
                started = true;
            }
        }
    }
    for (const auto& entry : finished)
        entry->thread.Join();
    return started;
}

}  // namespace ULVR_LIB
