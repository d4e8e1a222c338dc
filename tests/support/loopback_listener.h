// A plain TCP listening socket on 127.0.0.1 with a port of the kernel's choosing, for tests and
// benchmarks that play a peer byte by byte; the ports this process's own sockets listen on, to learn
// the port a server under test was given by the kernel; and a port the kernel never hands out, for a
// server under test that gives its port up and binds it again.
#pragma once

#include <cstdint>
#include <set>

// The listening descriptor (backlog `backlog`) and its port in `port`; -1 when none could be made.
int listen_on_loopback(std::uint16_t& port, int backlog = 1);

// The IPv4 TCP ports that sockets of this process listen on (the kernel's socket table, kept to the
// sockets among the process's open descriptors). Taken before and after a server is started on port
// 0, it gives the server's port without the race of a port picked first and bound later, which
// another process can take in between.
std::set<std::uint16_t> own_listening_ports();

// A port outside the kernel's ephemeral range (picked at random), which no TCP or UDP socket holds at
// the moment of the call; 0 when none was found. While a server under test has given its port up, an
// ephemeral port can be handed to any process's outgoing connection or to a socket bound to port 0,
// and the server's bind fails; a port outside the range can be taken only by a bind that names it.
std::uint16_t port_outside_ephemeral_range();
