// Wake-up events: the counting event (every Set releases exactly one Wait, none is lost) and a
// group of auto-reset events waited on together.
#pragma once

#include "base/Referable.h"

#include "platform/sys/counting_event.h"
#include "platform/sys/multiple_event.h"

#include <cstdint>

namespace XBASIC {

// Waits given this many milliseconds wait without limit.
constexpr std::uint32_t XINFINITE = sys::wait_forever;
// What CXMultipleEvent::Wait returns on time-out.
constexpr int XWAIT_TIMEOUT = sys::multiple_event::timed_out;

// Any thread may Set; several threads may Wait.
class CXEvent : public CXObject {
public:
    // Non-zero on success.
    int Set();
    // Takes one Set, waiting at most ms (XINFINITE: no limit). Non-zero when taken, 0 on time-out.
    int Wait(std::uint32_t ms);

private:
    sys::counting_event m_event;
};

// Any thread may Set and Wait.
class CXMultipleEvent : public CXObject {
public:
    // Makes n unnamed auto-reset events, not signalled. Returns 0, or -1 when n < 1.
    int Create(int n);
    // -1 when i names no event, else 0.
    int Set(int i);
    void SetAll();
    // Waits for one event (its index is returned and it is reset) or, with waitAll, for all of them
    // (0). XWAIT_TIMEOUT after ms; -1 when no events were created.
    int Wait(int waitAll, std::uint32_t ms);

private:
    sys::multiple_event m_events;
};

}  // namespace XBASIC
