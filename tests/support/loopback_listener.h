// A plain TCP listening socket on 127.0.0.1 with a port of the kernel's choosing, for tests and
// benchmarks that play a peer byte by byte; and the ports this process's own sockets listen on, to
// learn the port a server under test was given by the kernel.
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
