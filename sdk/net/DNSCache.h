// Host-name resolution: the process-wide DNS cache (entries expire after 300,000 s), lookups with
// a wait limit on short-lived threads, and the host table, an in-memory map of names to addresses
// consulted when a name does not resolve. Any thread; the cache and the table are never destroyed
// (lookup threads may still use them while the process exits).
#pragma once

#include "base/Lock.h"
#include "base/Referable.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// One cache entry.
struct SDNSCacheItem {
    std::string ip;
    std::string host;
    // Whole seconds of the tick clock when the entry was made.
    std::uint64_t storeTime;
    // SKT_AF_INET or SKT_AF_INET6.
    int family;
};

namespace XBASIC {

// A lookup shared by its caller and its thread; whichever ends last frees it.
class CGetHostNameParam : public CXObject {
public:
    explicit CGetHostNameParam(const char* name);

    // Under the record's lock; SetResult wakes a waiting caller.
    void SetResult(int result, const char* ip);
    int GetResult(char* ip, std::size_t size);
    // GetResult once the lookup has ended or the tick clock reaches deadlineMs, whichever is first.
    int WaitResult(char* ip, std::size_t size, std::uint64_t deadlineMs);
    const char* Name() const { return m_name; }

private:
    std::mutex m_lock;
    std::condition_variable m_ended;
    int m_result = -10000;
    char m_name[128] = {};
    char m_ip[64] = {};
};

// Deletes every cache entry (library stop).
void ClearDNSCache();

}  // namespace XBASIC

// The family (> 0) of a cached or freshly resolved name, its dotted text in out (at least 64
// bytes); 0 when name is itself a dotted IPv4 address (its normal text in out); -1 when the name
// does not resolve; -10000 when waitMs ran out (out then holds ""); -100 for a null argument. The
// lookup goes on after a time-out and fills the cache when it ends.
int SKT_GetHostByName(char* out, const char* name, int waitMs);
// 2 with the first IPv4 answer in out (64 bytes), which is cached; else -1 (IPv6 answers do not
// count). Blocks for as long as the system's resolver takes.
int SKT_DNSLookup(const char* name, char* out);
// ip null or empty deletes the name's entry; another ip replaces the entry's address and family
// (keeping its first store time) or makes a new entry.
void SKT_SetDNSCache(const char* name, const char* ip, int family);
// The entry's family with its address in out (64 bytes), or -1.
int SKT_GetDNSCache(const char* name, char* out);
// SKT_GetHostByName; when that leaves no address, the host table's entry for the name, and
// without one the default text. The result of SKT_GetHostByName.
int SKT_GetHostIP(const char* name, char* out, const char* defaultText, int waitMs);
void SKT_SetHostIP(const char* name, const char* ip);
// The IPv4 address of text in network order; a text that is no address goes through
// SKT_GetHostIP with a wait of 4000 ms. INADDR_NONE (all ones) when none can be had.
std::uint32_t SKT_InetAddr(const char* text, const char* defaultText);
