/*
 * Turns the kernel's text tables of TCP sockets into typed entries. read_tcp_table loads both
 * tables whole and hands each to parse_tcp_table, which splits it into lines and fields and lets
 * parse_endpoint and parse_hex convert the address, port and state. The parsers report failure by
 * returning false, and a line with one bad field is dropped without ending the parse. No state is
 * shared between calls.
 */
#include "platform/sys/tcp_table.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sys {

namespace {

// Reads exactly count digits, at most 8 so that the value fits 32 bits. out is written only on
// success, so a failed call leaves the caller's value alone.
bool parse_hex(const std::string& text, std::size_t from, std::size_t count, std::uint32_t& out)
{
    if (from + count > text.size() || count == 0 || count > 8)
        return false;
    std::uint32_t value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else
            return false;
        // Each digit moves the earlier ones up four bits: "1F90" goes 1, 31, 505, 8080.
        value = value << 4 | digit;
    }
    out = value;
    return true;
}

// "0100007F:1F90": the kernel prints the address as 32-bit words of network-order memory read
// natively, then the port in host order.
bool parse_endpoint(const std::string& text, bool ipv6, std::string& address, int& port)
{
    const std::size_t hexDigits = ipv6 ? 32 : 8;
    // The length must match exactly: 8 + 1 + 4 = 13 characters for IPv4, 37 for IPv6. Testing it
    // first also keeps the index of the colon in range.
    if (text.size() != hexDigits + 5 || text[hexDigits] != ':')
        return false;
    std::uint32_t words[4] = {};
    for (std::size_t w = 0; w < hexDigits / 8; ++w)
        if (!parse_hex(text, w * 8, 8, words[w]))
            return false;
    std::uint32_t portValue = 0;
    if (!parse_hex(text, hexDigits + 1, 4, portValue))
        return false;
    unsigned char bytes[16];
    // Copying the words natively undoes the kernel's native read: on a little-endian machine
    // 0x0100007F becomes the bytes 7F 00 00 01, which is 127.0.0.1. For IPv4 only the first word
    // is filled and inet_ntop reads only those four bytes.
    std::memcpy(bytes, words, sizeof bytes);
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, buffer, sizeof buffer))
        return false;
    address = buffer;
    port = static_cast<int>(portValue);
    return true;
}

std::string read_file(const char* path, bool& ok)
{
    std::ifstream in(path);
    // ok tells only whether the file opened, so an empty table still counts as read.
    ok = static_cast<bool>(in);
    std::ostringstream text;
    if (ok)
        text << in.rdbuf();
    return text.str();
}

}  // namespace

std::vector<tcp_entry> parse_tcp_table(const std::string& text, bool ipv6)
{
    std::vector<tcp_entry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        // A socket's line starts with a slot number and a colon, such as "0:"; the heading line
        // does not and is passed over here.
        if (!(fields >> slot >> local >> remote >> state) || slot.empty() || slot.back() != ':')
            continue;
        tcp_entry entry{};
        entry.ipv6 = ipv6;
        std::uint32_t stateValue = 0;
        // The range is checked before the cast, so an entry holds only a named state: "0A" is 10,
        // listen, while "0C" is 12 and drops the line.
        if (!parse_endpoint(local, ipv6, entry.local_address, entry.local_port) ||
            !parse_endpoint(remote, ipv6, entry.remote_address, entry.remote_port) || state.size() != 2 ||
            !parse_hex(state, 0, 2, stateValue) || stateValue < static_cast<std::uint32_t>(tcp_state::established) ||
            stateValue > static_cast<std::uint32_t>(tcp_state::closing))
            continue;
        entry.state = static_cast<tcp_state>(stateValue);
        entries.push_back(entry);
    }
    return entries;
}

std::optional<std::vector<tcp_entry>> read_tcp_table()
{
    bool ok4 = false;
    bool ok6 = false;
    const std::string v4 = read_file("/proc/net/tcp", ok4);
    const std::string v6 = read_file("/proc/net/tcp6", ok6);
    // One table is enough, for instance where IPv6 is off: the other's text is then empty and adds
    // no entries.
    if (!ok4 && !ok6)
        return std::nullopt;
    std::vector<tcp_entry> entries = parse_tcp_table(v4, false);
    std::vector<tcp_entry> more = parse_tcp_table(v6, true);
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

const char* tcp_state_name(tcp_state state)
{
    switch (state) {
    case tcp_state::established:
        return "ESTABLISHED";
    case tcp_state::syn_sent:
        return "SYN_SENT";
    case tcp_state::syn_received:
        return "SYN_RECEIVED";
    case tcp_state::fin_wait1:
        return "FIN_WAIT_1";
    case tcp_state::fin_wait2:
        return "FIN_WAIT_2";
    case tcp_state::time_wait:
        return "TIME_WAIT";
    case tcp_state::close:
        return "CLOSED";
    case tcp_state::close_wait:
        return "CLOSE_WAIT";
    case tcp_state::last_ack:
        return "LAST_ACK";
    case tcp_state::listen:
        return "LISTENING";
    case tcp_state::closing:
        return "CLOSING";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

}  // namespace sys
