// A plain TCP listening socket on 127.0.0.1 with a port of the kernel's choosing, for tests and
// benchmarks that play a peer byte by byte.
#pragma once

#include <cstdint>

// The listening descriptor (backlog `backlog`) and its port in `port`; -1 when none could be made.
int listen_on_loopback(std::uint16_t& port, int backlog = 1);
