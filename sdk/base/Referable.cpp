#include "base/Referable.h"

#include "base/XQueue.h"

#include <atomic>
#include <cstdio>
#include <exception>

namespace XBASIC {

namespace {

// Destroyed never: SDK threads may hand objects over while the process exits.
CXQueue<IReferable*>& ReleaseQueue()
{
    static auto* queue = new CXQueue<IReferable*>();
    return *queue;
}

// Drains never overlap: the select worker drains once per pass, library stop once more after it,
// and a host thread may drain while the worker runs.
CLock& DrainLock()
{
    static auto* lock = new CLock;
    return *lock;
}

// Set by ReleaseLater, cleared by a drain before it takes the queue: an object queued after a
// drain has taken the queue always finds it cleared and wakes the drainer.
std::atomic<bool> g_queuedSinceDrain{false};
std::atomic<void (*)()> g_waker{nullptr};

void ReportReleaseError(const char* text)
{
    std::fprintf(stderr, "ReleaseObjectError:%s\n", text);
}

}  // namespace

int IReferable::AddRef()
{
    return m_counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

int IReferable::TryAddRef()
{
    int count = m_counter.load(std::memory_order_acquire);
    while (count > 0) {
        if (m_counter.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
            return count + 1;
    }
    return 0;
}

int IReferable::Release()
{
    const int n = m_counter.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n < 0) {
        std::printf("Check Please Error(IReferable)!\n");
        std::fflush(stdout);
        return n;
    }
    if (n == 0)
        OnLastRelease();
    return n;
}

void ReleaseLater(IReferable* object)
{
    if (!object)
        return;
    ReleaseQueue().Push(object);
    // Only the first object since the last drain wakes the drainer; later ones find it woken.
    if (!g_queuedSinceDrain.exchange(true))
        if (void (*waker)() = g_waker.load())
            waker();
}

void SetReleaseQueueWaker(void (*waker)())
{
    g_waker.store(waker);
}

int DrainReleaseQueue()
{
    CAutoLock hold(&DrainLock());
    g_queuedSinceDrain.store(false);
    std::deque<IReferable*>& batch = ReleaseQueue().Swap();
    const std::size_t n = batch.size();
    for (std::size_t i = 0; i < n; ++i) {
        try {
            batch.front()->Release();
        } catch (const std::exception& e) {
            ReportReleaseError(e.what() && *e.what() ? e.what() : "unrecognised error");
        } catch (...) {
            ReportReleaseError("error deleting object");
        }
        batch.pop_front();
    }
    return n > 0 ? 1 : 0;
}

}  // namespace XBASIC
