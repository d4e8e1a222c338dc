// The machine's TCP connections as the kernel lists them in /proc/net/tcp and /proc/net/tcp6: the
// port-state probes read them instead of running a command. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sys {

enum class tcp_state {
    established = 1,
    syn_sent,
    syn_received,
    fin_wait1,
    fin_wait2,
    time_wait,
    close,
    close_wait,
    last_ack,
    listen,
    closing,
};

struct tcp_entry {
    bool ipv6;
    // Dotted IPv4 or the usual IPv6 text, without brackets.
    std::string local_address;
    int local_port;
    std::string remote_address;
    int remote_port;
    tcp_state state;
};

// Both tables; nullopt when neither can be read.
std::optional<std::vector<tcp_entry>> read_tcp_table();
// One table's text in the kernel's format; lines that do not parse are skipped.
std::vector<tcp_entry> parse_tcp_table(const std::string& text, bool ipv6);

// The netstat-style name of a state ("LISTENING", "ESTABLISHED", "CLOSE_WAIT", ...).
const char* tcp_state_name(tcp_state state);

}  // namespace sys
