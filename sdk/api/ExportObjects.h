// The objects and threads that the exports start for the caller (device sessions, upgrades, LAN
// searches), kept so that ULVR_UnInit ends them before it takes the runtime down: no session or
// search runs under a stopped runtime or in exit(). Open between ULVR_Init and ULVR_UnInit; an
// export that starts something while it is closed is refused. Any thread.
#pragma once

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
};

}  // namespace ULVR_LIB
