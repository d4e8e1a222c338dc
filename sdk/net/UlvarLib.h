// The networking library's own interface: starting and stopping the layer (the completion port),
// one UDP broadcast from every local address, the MAC addresses of the wired Ethernet adapters,
// and attribute and destroy calls on its objects by handle. Any thread; start and stop are the
// SDK's own start and stop.
#pragma once

#include <cstdint>

// Slots of ULVAR_GetMACs' output and the bytes of each.
constexpr int ULVAR_MAC_SLOTS = 10;
constexpr int ULVAR_MAC_SLOT_BYTES = 64;

// Starts the layer once: 0, also when it already runs (nothing happens then); -1 when the
// completion port cannot be started (the layer stays stopped). The argument is not read.
int ULVAR_Init(int* unused = nullptr);
// After a wait of 1,000 ms for work in flight: ends the HTTP talkers still at work
// (CXHttpTalker::EndAll), stops the completion port and the select worker and empties the
// host-name cache. Nothing when the layer is not started.
void ULVAR_UnInit();
// Sends the datagram to the IPv4 destination text and port once from each local IPv4 address and
// once from the any-address, each from the local port; the number of datagrams sent whole (0 for a
// destination that is no IPv4 address).
int ULVAR_BroadcastUDP(int port, const char* data, int length, const char* destination, int localPort);
// Writes the hardware address of each wired Ethernet adapter as 12 upper-case hex digits and a
// NUL at the start of the next 64-byte slot of output (10 slots at most); the number written.
// VMware's virtual adapters (vmnet*) are left out.
int ULVAR_GetMACs(char* output);
int ULVAR_SetIntAttr(int handle, int key, int value);
// The state flags of a TCP server (attribute -998), 0 for a handle without an object.
int ULVAR_GetServerState(int handle);
int ULVAR_DestroyObject(int handle);

namespace ULVAR {

// The first local IPv4 address as dotted text into output (64 bytes): 0, or -1 when there is none.
int GetFirstLocalIP(char* output);

}  // namespace ULVAR
