// The SDK's thread wrapper. Destroying it neither stops nor joins its thread.
#pragma once

#include "platform/sys/thread.h"

#include <cstdint>

namespace XBASIC {

using XThreadProc = unsigned (*)(void* arg);

// Start, Join and GetThreadId from the thread that owns the wrapper.
class XThread {
public:
    XThread() = default;
    virtual ~XThread() = default;
    XThread(const XThread&) = delete;
    XThread& operator=(const XThread&) = delete;

    // Runs proc(arg) on a new thread with the default stack size. priority is accepted for the
    // callers' sake; every caller passes 0 (normal). Returns 1 when the thread was created, else 0.
    int Start(XThreadProc proc, void* arg, int priority = 0);
    // Runs proc(arg) on a new thread that is let go from its creation on (no wrapper holds it).
    // Returns 1 when the thread was created, else 0.
    static int StartDetached(XThreadProc proc, void* arg);
    // Waits without limit for the thread and forgets it; nothing when there is none.
    void Join();
    // Forgets the thread without waiting; it runs on and cleans up after itself.
    void Detach();
    // The kernel's id of the started thread, 0 when none.
    std::uint32_t GetThreadId() const { return m_thread.id(); }
    bool HasThread() const { return m_thread.running(); }

private:
    sys::thread m_thread;
};

}  // namespace XBASIC
