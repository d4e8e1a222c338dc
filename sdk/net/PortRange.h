// Binding a server's socket to all local addresses, at a fixed port or at one of a range of ports
// tried from a rotating offset. Each kind of server keeps its own CPortRange (its own counter and
// lock), so TCP and UDP servers started together spread over a range independently.
//
// Threads: any thread; Bind takes the object's lock only to advance the offset.
#pragma once

#include "base/Lock.h"
#include "net/XTCP.h"

#include <cstdint>

namespace ULVAR {

class CPortRange {
public:
    // Binds to port when it is above 0 or [start, end] is no valid range, else to a port of the
    // range; the bound port (0 when port 0 let the system choose), or -1 when nothing binds.
    int Bind(XSOCKET socket, int port, int start, int end);

private:
    int BindInRange(XSOCKET socket, int start, int end);

    XBASIC::CLock m_lock;
    std::uint64_t m_counter = 0;
    bool m_started = false;
};

}  // namespace ULVAR
