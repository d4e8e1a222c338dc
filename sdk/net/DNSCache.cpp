/*
 * Resolves host names to address texts, with a cache and a table of fixed addresses beside the
 * system resolver. SKT_InetAddr reads numeric text itself and passes the rest to SKT_GetHostIP,
 * which asks SKT_GetHostByName first, then the host table, then the default text.
 * SKT_GetHostByName tries the cache and numeric text before it starts a detached thread and waits
 * a limited time for it. That thread stores its answer in the cache itself, so a lookup that
 * outlasts its caller still serves later calls. Cache and host table each have their own lock.
 */
#include "net/DNSCache.h"

#include "base/TickClock.h"
#include "base/XLog.h"
#include "base/XThread.h"
#include "net/XTCP.h"

#include "platform/sys/clock.h"
#include "platform/sys/sockets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>

namespace {

// 300000 s is 83 hours and 20 minutes, about three and a half days.
constexpr std::uint64_t kCacheLifeSeconds = 300000;
// The longest single wait for a lookup: the wait limit is on the tick clock, which tests move.
constexpr std::uint64_t kWaitSliceMs = 250;
constexpr int kInetAddrWaitMs = 4000;

struct DNSCache {
    XBASIC::CLock lock;
    std::list<SDNSCacheItem> entries;
};

DNSCache& Cache()
{
    // Allocated once and not freed, so a detached lookup can still store its answer while static
    // objects are being destroyed at exit.
    static auto* cache = new DNSCache;
    return *cache;
}

struct HostTable {
    XBASIC::CLock lock;
    std::map<std::string, std::string> names;
};

HostTable& Hosts()
{
    static auto* table = new HostTable;
    return *table;
}

void CopyText(char* out, std::size_t size, const char* text)
{
    // Cuts text that is too long and still terminates it; null becomes an empty text.
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

unsigned LookupThread(void* arg)
{
    auto* param = static_cast<XBASIC::CGetHostNameParam*>(arg);
    char ip[128] = {};
    const int result = SKT_DNSLookup(param->Name(), ip);
    // The text is passed on only with a positive result, since SKT_DNSLookup can leave an IPv6
    // text in the buffer while it returns -1. The release comes last because it gives up this
    // thread's reference.
    param->SetResult(result, result > 0 ? ip : nullptr);
    param->Release();
    return 0;
}

}  // namespace

namespace XBASIC {

CGetHostNameParam::CGetHostNameParam(const char* name)
{
    // The name is copied because the caller may have returned, and its text be gone, before the
    // lookup thread reads it.
    CopyText(m_name, sizeof m_name, name);
}

void CGetHostNameParam::SetResult(int result, const char* ip)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_result = result;
        if (ip != nullptr)
            CopyText(m_ip, sizeof m_ip, ip);
    }
    // Notified after the lock is let go, so a woken waiter does not run straight into it.
    m_ended.notify_all();
}

int CGetHostNameParam::GetResult(char* ip, std::size_t size)
{
    std::lock_guard<std::mutex> hold(m_lock);
    CopyText(ip, size, m_ip);
    return m_result;
}

int CGetHostNameParam::WaitResult(char* ip, std::size_t size, std::uint64_t deadlineMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        const std::uint64_t now = OS::GetTickMs();
        // The state is tested again after each wake, which covers spurious wakes and slices that
        // ran out. With 1000 ms left the wait is at most 250 ms, with 100 ms left at most 100.
        // Past the deadline the caller gets EE_SKT_LOOKUP_RUNNING.
        if (m_result != EE_SKT_LOOKUP_RUNNING || now >= deadlineMs)
            break;
        // In slices: the deadline is on the tick clock, which tests move forward.
        m_ended.wait_for(hold, std::chrono::milliseconds(std::min<std::uint64_t>(deadlineMs - now, kWaitSliceMs)));
    }
    CopyText(ip, size, m_ip);
    return m_result;
}

void ClearDNSCache()
{
    DNSCache& cache = Cache();
    CAutoLock hold(&cache.lock);
    cache.entries.clear();
}

}  // namespace XBASIC

int SKT_GetDNSCache(const char* name, char* out)
{
    if (name == nullptr)
        return -1;
    DNSCache& cache = Cache();
    XBASIC::CAutoLock hold(&cache.lock);
    const std::uint64_t now = OS::GetTickSeconds();
    int family = -1;
    // The walk goes on after a match so that each call clears out all expired entries; the test of
    // family keeps the first match. An entry stored at second 1000 is dropped from second 301000
    // on.
    for (auto it = cache.entries.begin(); it != cache.entries.end();) {
        if (now - it->storeTime >= kCacheLifeSeconds) {
            it = cache.entries.erase(it);
            continue;
        }
        if (family < 0 && it->host == name) {
            // The caller's buffer must hold 64 bytes, as must the output buffers of the lookup
            // functions below.
            if (out != nullptr)
                CopyText(out, 64, it->ip.c_str());
            std::printf("DNS-->IP--Buffer[%s-->%s][sin_family:%d]\n", name, it->ip.c_str(), it->family);
            family = it->family;
        }
        ++it;
    }
    return family;
}

void SKT_SetDNSCache(const char* name, const char* ip, int family)
{
    if (name == nullptr)
        return;
    // A null or empty address removes the host's entry. Otherwise an existing entry is changed in
    // place and a new one added only when none matches, which keeps one entry per host and lets
    // the search end at the first match.
    const bool remove = ip == nullptr || ip[0] == '\0';
    DNSCache& cache = Cache();
    XBASIC::CAutoLock hold(&cache.lock);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
        if (it->host != name)
            continue;
        if (remove) {
            cache.entries.erase(it);
        } else {
            it->ip = ip;
            it->family = family;
        }
        return;
    }
    if (!remove)
        cache.entries.push_back(SDNSCacheItem{ip, name, OS::GetTickSeconds(), family});
}

int SKT_DNSLookup(const char* name, char* out)
{
    if (name == nullptr || out == nullptr)
        return -1;
    const auto answers = sys::resolve_name(name, nullptr, 0, sys::stream_socket);
    for (const sys::resolved_address& answer : answers) {
        if (answer.family == sys::family_ipv4) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&answer.address);
            if (!sys::address_to_text(sys::family_ipv4, &v4->sin_addr, out, 64))
                continue;
            XB_Log(__FILE__, __LINE__, 3, XBASIC::GetLogTag(), "", "", "", "DNS-->IP From Net[%s-->%s]\n", name, out);
            // Stored here and not by the waiting caller, who may have given up by now.
            SKT_SetDNSCache(name, out, SKT_AF_INET);
            return SKT_AF_INET;
        }
        if (answer.family == sys::family_ipv6) {
            // The first usable answer is IPv6: this lookup serves IPv4 only.
            std::printf("AF_INET6 (IPv6)\n");
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&answer.address);
            // The text is written although the result is a failure, so callers must go by the
            // return value, not by the buffer.
            sys::address_to_text(sys::family_ipv6, &v6->sin6_addr, out, 64);
            return -1;
        }
    }
    return -1;
}

int SKT_GetHostByName(char* out, const char* name, int waitMs)
{
    // Results: -100 for a null argument, the address family from the cache or a lookup, 0 for a
    // name that is already numeric IPv4, -1 for a failed lookup, and EE_SKT_LOOKUP_RUNNING when
    // the wait ends first.
    if (out == nullptr || name == nullptr)
        return -100;
    const int cached = SKT_GetDNSCache(name, out);
    if (cached > 0)
        return cached;
    unsigned char v4[4];
    if (sys::text_to_address(sys::family_ipv4, name, v4) == 1) {
        sys::address_to_text(sys::family_ipv4, v4, out, 64);
        return 0;
    }
    auto* param = new XBASIC::CGetHostNameParam(name);
    // One reference for the thread and one for this call, both taken before the start because the
    // thread may finish and release its own before StartDetached returns.
    param->AddRef();
    param->AddRef();
    // Let go from its creation on: the lookup may outlive its caller (and the host may exit meanwhile).
    if (XBASIC::XThread::StartDetached(&LookupThread, param) == 0) {
        // No thread will run, so its reference is dropped here, and the result is set so that the
        // wait below ends at once.
        param->Release();
        param->SetResult(-1, nullptr);
    }
    // A wait of zero or less makes the deadline now: the call returns without blocking and the
    // lookup goes on in the background.
    const std::uint64_t deadline = OS::GetTickMs() + static_cast<std::uint64_t>(waitMs > 0 ? waitMs : 0);
    const int result = param->WaitResult(out, 64, deadline);
    param->Release();
    return result;
}

int SKT_GetHostIP(const char* name, char* out, const char* defaultText, int waitMs)
{
    if (out == nullptr)
        return -100;
    // Set first for the calls that return without writing to out, such as one with a null name. A
    // lookup that fails can overwrite it with an empty text, which is why the default is applied
    // again at the end.
    CopyText(out, 64, defaultText);
    const int result = SKT_GetHostByName(out, name, waitMs);
    if (out[0] == '\0' && name != nullptr) {
        HostTable& hosts = Hosts();
        XBASIC::CAutoLock hold(&hosts.lock);
        auto found = hosts.names.find(name);
        if (found != hosts.names.end())
            CopyText(out, 64, found->second.c_str());
    }
    if (out[0] == '\0')
        CopyText(out, 64, defaultText);
    // This is still the lookup's own code, even when the text came from the host table or the
    // default.
    return result;
}

void SKT_SetHostIP(const char* name, const char* ip)
{
    if (name == nullptr)
        return;
    HostTable& hosts = Hosts();
    XBASIC::CAutoLock hold(&hosts.lock);
    // A null address is kept as an empty text, which SKT_GetHostIP treats like a missing entry and
    // replaces with the default.
    hosts.names[name] = ip != nullptr ? ip : "";
}

std::uint32_t SKT_InetAddr(const char* text, const char* defaultText)
{
    std::uint32_t address = 0xFFFFFFFFu;
    if (text != nullptr && sys::text_to_address(sys::family_ipv4, text, &address) == 1)
        return address;
    char ip[64] = {};
    // The result is ignored and the text is tested instead, so an address from the host table or
    // the default counts too. This call can block for up to 4 s.
    SKT_GetHostIP(text, ip, defaultText, kInetAddrWaitMs);
    if (sys::text_to_address(sys::family_ipv4, ip, &address) == 1)
        return address;
    return 0xFFFFFFFFu;
}
