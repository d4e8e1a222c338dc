// The server for devices that register by themselves (active registration): a TCP server whose
// accept callback reads each connection's first NETIP packet and hands the connection to the
// device object registered under the device's id (registration 1008), or to the channel object of a
// registered device that waits for a media connection (1413, 2062, 1424, 1434). Its listen results
// reach its user as 13007. The number of device objects that registrations of unknown ids make is
// bounded in total (DAS_ATTR_DEVICE_LIMIT) and per peer address (DAS_ATTR_ADDRESS_LIMIT).
//
// Threads: Start and Stop in the object's handler (other threads post DAS_MSG_START or destroy it);
// the accept callback runs on the TCP server's thread and takes the registry's lock.
#pragma once

#include "base/MSGObject.h"
#include "device/NetDevice.h"
#include "include/UlvarSDK.h"

#include <cstdint>
#include <string>

namespace ULVR_LIB {

enum : int {
    // Start {param1 = port, string = address}: Start in the object's own handler.
    DAS_MSG_START = 13090,
    DAS_MSG_LISTEN_RESULT = ULVR_MSG_DAS_LISTEN,
    // SDK-wide integer attribute: how many device objects registrations of ids nobody knew may make
    // (default kDASDeviceLimit). When all are taken, a new id takes the place of one whose device
    // has been without a session for kDASSettleS; with none such, it is refused. 0 or less: only
    // ids the caller logged in to register.
    DAS_ATTR_DEVICE_LIMIT = 1040,
    // SDK-wide integer attribute: how many of those device objects registrations from one peer
    // address may make (default kDASDevicesPerAddress), so that one address cannot take every
    // place. At its share, a new id from that address takes the place of one of its own devices
    // that has been without a session for kDASSettleS, or is refused. 0 or less: no share.
    DAS_ATTR_ADDRESS_LIMIT = 1041,
};

constexpr int kDASDeviceLimit = 1024;
constexpr int kDASDevicesPerAddress = 128;
constexpr int kDASSettleS = 15;

class CDASServer : public XBASIC::CMSGObject {
public:
    explicit CDASServer(XHandle user);
    ~CDASServer() override;

    // Stops a running server, then listens on the port (every local address; the address text
    // names it in logs). 0.
    int Start(const char* address, int port);
    void Stop();

    int OnMsg(XMSG* msg) override;
    void OnDestroy(int value) override;

private:
    int m_server = 0;
};

// The taker of a connection from peerIP:peerPort whose first count bytes are given: a handle, 0
// to close the connection, -1 to wait for more bytes. Any thread; takes the registry's lock.
int DecideDASConnection(const char* bytes, int count, const std::string& peerIP, int peerPort);

}  // namespace ULVR_LIB
