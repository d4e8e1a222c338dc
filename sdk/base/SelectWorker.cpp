/*
 * Holds the installed select worker in one atomic pointer and forwards start, stop and the
 * release-queue callback to it; each call loads the pointer once, so its null test and its use see
 * the same worker.
 */
#include "base/SelectWorker.h"

#include "base/Referable.h"

#include <atomic>

namespace XBASIC {

namespace {

std::atomic<ISelectWorker*> g_worker{nullptr};

}  // namespace

void SetSelectWorker(ISelectWorker* worker)
{
    g_worker.store(worker);
}

ISelectWorker* GetSelectWorker()
{
    return g_worker.load();
}

int StartSelectWorker()
{
    ISelectWorker* worker = g_worker.load();
    return worker != nullptr ? worker->Start() : 0;
}

void StopSelectWorker()
{
    if (ISelectWorker* worker = g_worker.load())
        worker->Stop();
}

void InitReleaseQueue()
{
    if (ISelectWorker* worker = g_worker.load())
        worker->AddCallback(&DrainReleaseQueue);
}

}  // namespace XBASIC
