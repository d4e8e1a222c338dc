// A plain TCP listening socket on 127.0.0.1, for tests and benchmarks that play a peer byte by byte;
// and a port the kernel never hands out, for a program under test that binds a port it is told.
#pragma once

#include <cstdint>

// The listening descriptor (backlog `backlog`) on a port of the kernel's choosing, and its port in
// `port`; -1 when none could be made.
int listen_on_loopback(std::uint16_t& port, int backlog = 1);
// The listening descriptor on `port`; -1 when none could be made.
int listen_on_loopback_at(std::uint16_t port, int backlog = 1);

// A port outside the kernel's ephemeral range (picked at random), which no TCP or UDP socket holds at
// the moment of the call; 0 when none was found. While a server under test has given its port up, an
// ephemeral port can be handed to any process's outgoing connection or to a socket bound to port 0,
// and the server's bind fails; a port outside the range can be taken only by a bind that names it.
std::uint16_t port_outside_ephemeral_range();
