/*
 * Passes events through to the platform layer and turns its bool results into ints: 1 or 0 for the
 * single event, 0 or -1 for setting one of a group.
 */
#include "base/XEvent.h"

namespace XBASIC {

int CXEvent::Set()
{
    m_event.set();
    return 1;
}

int CXEvent::Wait(std::uint32_t ms)
{
    return m_event.wait(ms) ? 1 : 0;
}

int CXMultipleEvent::Create(int n)
{
    if (n < 1)
        return -1;
    m_events.create(n);
    return 0;
}

int CXMultipleEvent::Set(int i)
{
    return m_events.set(i) ? 0 : -1;
}

void CXMultipleEvent::SetAll()
{
    m_events.set_all();
}

int CXMultipleEvent::Wait(int waitAll, std::uint32_t ms)
{
    return m_events.wait(waitAll != 0, ms);
}

}  // namespace XBASIC
