/*
 * Gives callers that hold only integer handles and plain buffers a way into the networking layer.
 * Start and stop share one lock and one flag, so they run one at a time and a repeated call does
 * nothing; the stop ends the HTTP exchanges before it takes down the completion port and then the
 * select worker. The broadcast and address queries read the machine's adapters afresh on each call
 * and use neither the lock nor the flag.
 */
#include "net/UlvarLib.h"

#include "base/HandleCalls.h"
#include "base/SelectWorker.h"
#include "net/CompleteIO.h"
#include "net/XHttpTalker.h"
#include "net/XTCP.h"

#include "platform/sys/clock.h"
#include "platform/sys/network_adapters.h"
#include "platform/sys/sockets.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kUnInitWaitMs = 1000;
constexpr int kBroadcastSendTimeoutMs = 2000;
constexpr int kServerStateKey = -998;
constexpr int kIpTextBytes = 64;

// Start and stop of the layer, one at a time. Never destroyed: user threads may still call in
// while the process exits.
struct LayerState {
    std::mutex lock;
    bool started = false;
};

// The local static is built on the first call, and only once even when several threads arrive
// together.
LayerState& Layer()
{
    static auto* state = new LayerState;
    return *state;
}

// The address must already be in network byte order, while the port comes in host order and is cut
// to 16 bits: 65537 would become 1.
sockaddr_in Ipv4(std::uint32_t networkAddress, int port)
{
    sockaddr_in address{};
    address.sin_family = sys::family_ipv4;
    address.sin_port = sys::to_network16(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = networkAddress;
    return address;
}

}  // namespace

int ULVAR_Init(int*)
{
    std::lock_guard<std::mutex> hold(Layer().lock);
    if (Layer().started)
        return 0;
    std::printf("Ulvar Version 1.0 Time[%s %s]\n", __DATE__, __TIME__);
    // The lock stays held here, so a second caller waits and then sees the outcome. On failure the
    // flag stays false and a later call tries again.
    const int result = ULVAR::StartCompleteIO();
    if (result != 0)
        return result;
    Layer().started = true;
    return 0;
}

void ULVAR_UnInit()
{
    std::lock_guard<std::mutex> hold(Layer().lock);
    if (!Layer().started)
        return;
    // Work in flight on the worker threads may still end first (on the tick clock, which only tests
    // move).
    sys::sleep_tick_ms(kUnInitWaitMs);
    // The exchanges still under way (also those that a synchronous talk gave up on, which no
    // caller can end) end here: none of their threads may outlive the stop.
    CXHttpTalker::EndAll();
    ULVAR::StopCompleteIO();
    XBASIC::StopSelectWorker();
    Layer().started = false;
}

int ULVAR_BroadcastUDP(int port, const char* data, int length, const char* destination, int localPort)
{
    sockaddr_in to = Ipv4(0, port);
    if (data == nullptr || length <= 0 || destination == nullptr ||
        sys::text_to_address(sys::family_ipv4, destination, &to.sin_addr) != 1)
        return 0;
    std::vector<sockaddr_in> locals;
    for (const std::string& text : sys::local_ipv4_addresses()) {
        sockaddr_in local = Ipv4(0, localPort);
        if (sys::text_to_address(sys::family_ipv4, text.c_str(), &local.sin_addr) == 1)
            locals.push_back(local);
    }
    // The any-address goes in last, so one send is attempted even when no local address was found.
    locals.push_back(Ipv4(0, localPort));
    int sent = 0;
    for (const sockaddr_in& local : locals) {
        const int s = sys::open_socket(sys::family_ipv4, sys::datagram_socket);
        if (s < 0)
            continue;
        sys::set_reuse_address(s);
        if (sys::set_broadcast(s) == 0) {
            sys::set_send_timeout(s, kBroadcastSendTimeoutMs);
            sys::bind_socket(s, reinterpret_cast<const sockaddr*>(&local), sizeof local);
            const long n = sys::send_bytes_to(s, data, static_cast<std::size_t>(length),
                                              reinterpret_cast<const sockaddr*>(&to), sizeof to);
            // With three usable local addresses the count can reach 4, the any-address being the
            // fourth.
            if (n == length)
                ++sent;
        }
        sys::close_socket(s);
    }
    return sent;
}

int ULVAR_GetMACs(char* output)
{
    if (output == nullptr)
        return 0;
    int written = 0;
    for (const sys::network_adapter& adapter : sys::network_adapters()) {
        if (written >= ULVAR_MAC_SLOTS)
            break;
        // A skipped adapter does not advance the count, so the filled slots stay contiguous.
        if (!adapter.ethernet || adapter.name.find("vmnet") != std::string::npos)
            continue;
        // The third address starts at byte 128; its 12 digits and the NUL take 13 bytes. Ten slots
        // need a buffer of 640 bytes.
        std::snprintf(output + written * ULVAR_MAC_SLOT_BYTES, ULVAR_MAC_SLOT_BYTES, "%02X%02X%02X%02X%02X%02X",
                      adapter.mac[0], adapter.mac[1], adapter.mac[2], adapter.mac[3], adapter.mac[4], adapter.mac[5]);
        ++written;
    }
    return written;
}

int ULVAR_SetIntAttr(int handle, int key, int value)
{
    return XBASIC::SetObjIntAttr(XHandle(handle), key, value);
}

int ULVAR_GetServerState(int handle)
{
    return XBASIC::GetObjIntAttr(XHandle(handle), kServerStateKey, 0);
}

int ULVAR_DestroyObject(int handle)
{
    return XBASIC::DestroyObject(XHandle(handle), 0);
}

int ULVAR::GetFirstLocalIP(char* output)
{
    const std::vector<std::string> addresses = sys::local_ipv4_addresses();
    // A null output gives the same -1 as a machine without addresses.
    if (output == nullptr || addresses.empty())
        return -1;
    std::snprintf(output, kIpTextBytes, "%s", addresses.front().c_str());
    return 0;
}
