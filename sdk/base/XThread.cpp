/*
 * Forwards to the platform thread and turns its success flag into 1 or 0; the priority goes
 * unused.
 */
#include "base/XThread.h"

namespace XBASIC {

int XThread::Start(XThreadProc proc, void* arg, int)
{
    return m_thread.start(proc, arg) ? 1 : 0;
}

int XThread::StartDetached(XThreadProc proc, void* arg)
{
    return sys::start_detached(proc, arg) ? 1 : 0;
}

void XThread::Join()
{
    m_thread.join();
}

void XThread::Detach()
{
    m_thread.detach();
}

}  // namespace XBASIC
