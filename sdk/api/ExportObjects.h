// The objects and threads that the exports start for the caller (device sessions, upgrades, LAN
// searches), and the blocking calls waiting on the caller's threads, kept so that ULVR_UnInit ends
// them before it takes the runtime down: no session or search runs under a stopped runtime or in
// exit(), and no blocking call sleeps through the stop. Open between ULVR_Init and ULVR_UnInit; an
// export that starts something while it is closed is refused. Any thread.
#pragma once

#include "base/MSGObject.h"
#include "base/XHandle.h"

#include <functional>

namespace ULVR_LIB {

class CExportObjects {
public:
    // Opened by ULVR_Init once the runtime runs.
    static void Open();
    // Closes it and ends everything started meanwhile: destroys the objects still alive (each
    // after its running handler) and waits for the searches. How many objects were still alive
    // (the caller left them). Not from a worker of the runtime.
    static int CloseAndEnd();

    // Runs make under the registry's lock when open and keeps the handle it returns (a handle
    // that is not a live object is not kept). EE_OBJ_NOT_EXIST when closed, else make's result.
    static XHandle Make(const std::function<XHandle()>& make);
    // Forgets the handle (the caller destroys the object).
    static void Forget(XHandle handle);
    // Starts run(arg) on a thread of its own when open; false when closed or no thread was made.
    static bool StartThread(unsigned (*run)(void*), void* arg);

    // The message that a stop posts to each blocking call's wait object: its id is the code the
    // call then returns.
    static constexpr int kStopWakeId = XBASIC::EE_CANCELLED;
    // Keeps the wait object of a blocking call. When closed, the wake is posted to it at once and
    // false comes back: the call sends nothing and returns the stop's code.
    static bool AddWait(XHandle wait);
    // The call's wait has ended (answered, timed out or woken).
    static void EndWait(XHandle wait);
    // Closes it, posts the wake to every blocking call waiting and returns once they have all
    // ended their waits. First thing of a stop: a call blocked inside a result callback would
    // otherwise hold the stop until its own time-out.
    static void WakeWaits();
};

}  // namespace ULVR_LIB
