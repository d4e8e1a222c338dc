// Feeds arbitrary text to the network-settings readers: a failed read leaves the record as it
// was, a successful one clears what it does not fill, and what it read survives being written
// back and read again.
#include "device/netip/dvr_networking.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Checks the half-open byte range from..to, padding included, so a stray write shows even where no
// field is compared; an empty range passes.
bool all_bytes(const void* data, std::size_t from, std::size_t to, unsigned char value)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = from; i < to; ++i)
        if (bytes[i] != value)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));

    SDK_CONFIG_NET_COMMON_V3 v3;
    // The 0xA5 fill tells untouched bytes from cleared ones: a refused read must leave it whole,
    // and an accepted one must have zeroed everything from byte 269 on.
    std::memset(&v3, 0xA5, sizeof v3);
    bool flag3 = true;
    if (dvr_networking::json_to_netcommon_v3(text, v3, flag3)) {
        if (!all_bytes(&v3, 269, sizeof v3, 0))
            std::abort();
    } else if (!all_bytes(&v3, 0, sizeof v3, 0xA5) || !flag3) {
        std::abort();
    }

    SDK_CONFIG_NET_COMMON_V2 v2;
    std::memset(&v2, 0xA5, sizeof v2);
    // Starts true so that a failed read which clears the flag is caught.
    bool flag2 = true;
    if (!dvr_networking::json_to_netcommon(text, v2, flag2)) {
        if (!all_bytes(&v2, 0, sizeof v2, 0xA5) || !flag2)
            std::abort();
        return 0;
    }
    if (!all_bytes(&v2, 173, sizeof v2, 0))
        std::abort();

    QString written;
    if (!dvr_networking::net_common_to_json(v2, false, written))
        std::abort();
    SDK_CONFIG_NET_COMMON_V2 again;
    // Starts false, so the check below passes only if the second read itself sets it, although the
    // text was written with false.
    bool flag = false;
    if (!dvr_networking::json_to_netcommon(written, again, flag) || !flag)
        std::abort();
    // A plan outside 0 to 3 does not survive the write: 3 comes back as 3, but 7 or -1 comes back
    // as 1.
    const std::int32_t plan = v2.TransferPlan >= 0 && v2.TransferPlan <= 3 ? v2.TransferPlan : 1;
    if (again.HostIP != v2.HostIP || again.Submask != v2.Submask || again.GateWay != v2.GateWay ||
        again.HttpPort != v2.HttpPort || again.TCPPort != v2.TCPPort || again.SSLPort != v2.SSLPort ||
        again.UDPPort != v2.UDPPort || again.TCPMaxConn != v2.TCPMaxConn || again.MonMode != v2.MonMode ||
        again.MaxBps != v2.MaxBps || again.TransferPlan != plan || again.UseHSDownLoad != v2.UseHSDownLoad)
        std::abort();
    // The result is dropped; the call only has to return cleanly on two records read from input.
    net_common_changes(v2, again);
    return 0;
}
