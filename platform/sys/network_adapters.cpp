/*
 * Answers two queries from the getifaddrs list, which has an entry per address, so one interface
 * can occur several times under different families. One query keeps the link-layer entries for
 * their hardware addresses, the other the IPv4 entries. The list is freed when either query
 * returns, so the results hold copies.
 */
#include "platform/sys/network_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <linux/wireless.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace sys {

namespace {

using adapter_list = std::unique_ptr<ifaddrs, void (*)(ifaddrs*)>;

adapter_list read_list()
{
    ifaddrs* list = nullptr;
    // On failure the pointer stays null, and the loops of both callers then run zero times.
    if (::getifaddrs(&list) != 0)
        list = nullptr;
    return adapter_list(list, [](ifaddrs* l) {
        if (l != nullptr)
            ::freeifaddrs(l);
    });
}

// Wireless links show as Ethernet links; only they answer the wireless name request. (Asked
// through a socket, so that the answer is that of this process's network namespace.)
bool is_wireless(const std::string& name)
{
    // The socket carries no traffic; it is merely a handle for the ioctl. When it cannot be
    // opened, the link counts as not wireless.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    iwreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
    const bool wireless = ::ioctl(probe, SIOCGIWNAME, &request) == 0;
    ::close(probe);
    return wireless;
}

}  // namespace

std::vector<network_adapter> network_adapters()
{
    std::vector<network_adapter> adapters;
    const adapter_list list = read_list();
    for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || a->ifa_name == nullptr)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        // The copy below takes exactly six bytes, the size of mac, so links with another address
        // length are left out.
        if (link->sll_halen != 6)
            continue;
        network_adapter adapter{a->ifa_name, false, {}};
        adapter.ethernet = link->sll_hatype == ARPHRD_ETHER && !is_wireless(adapter.name);
        std::memcpy(adapter.mac.data(), link->sll_addr, adapter.mac.size());
        adapters.push_back(adapter);
    }
    return adapters;
}

std::vector<std::string> local_ipv4_addresses()
{
    std::vector<std::string> addresses;
    const adapter_list list = read_list();
    for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        // An adapter with two IPv4 addresses passes twice and gives two texts.
        if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr)
            addresses.emplace_back(text);
    }
    return addresses;
}

}  // namespace sys
