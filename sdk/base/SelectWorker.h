// What the base runtime needs of the networking area's select worker, which sits above it:
// library start and stop bring it up and take it down, and it drains the release queue once per
// pass. The networking area installs its worker with SetSelectWorker before XB_Init; without one,
// start and stop skip it and the release queue is drained at stop only.
#pragma once

namespace XBASIC {

// A periodic function of the select worker: returns the amount of work it did.
using XSelectCallback = int (*)();

// Start and Stop from library start and stop; the callbacks from any thread.
class ISelectWorker {
public:
    virtual int Start() = 0;
    virtual void Stop() = 0;
    virtual int AddCallback(XSelectCallback callback) = 0;
    virtual int RemoveCallback(XSelectCallback callback) = 0;

protected:
    ~ISelectWorker() = default;
};

// The worker must live as long as the process. Any thread.
void SetSelectWorker(ISelectWorker* worker);
ISelectWorker* GetSelectWorker();

// Over the installed worker; they do nothing (0) without one.
int StartSelectWorker();
void StopSelectWorker();
// Makes DrainReleaseQueue a periodic callback of the installed worker.
void InitReleaseQueue();

}  // namespace XBASIC
