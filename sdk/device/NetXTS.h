// The NAT-traversal transport over the library's exported entry points (UlvarSDK.h; empty in this
// build: the library never starts): the process-wide server that starts it, carries the status checker's queries to
// it and keeps its sessions and sends, the connection back-end "xts"/"xtc" of a device session,
// and the reader of the library's status reports.
//
// Threads: any thread (see CNatServer); the connection is its owner's (see CNatConnection); the
// report reader runs on the library's thread and holds the checker's lock for the whole report.
#pragma once

#include "include/UlvarSDK.h"

#include "device/NatConnection.h"
#include "device/NatServer.h"

namespace ULVR_LIB {

enum : int {
    // The status query could not be sent: the library does not run.
    XTS_ERR_QUERY_NOT_SENT = -100000,
};

class CNetXTSServer : public CNatServer {
public:
    static constexpr int kPort = 8765;
    static constexpr int kStatusWaitS = 3;
    static constexpr int kStatusPollMs = 100;

    CNetXTSServer();
    int Start() override;
    // The library's status query for the item, started on demand; -100000 when it does not run.
    int StatusQuery(const ULVR_DevStatusQuery* query, int flag);
    void CancelStatusQuery(const char* devId);
};

CNetXTSServer& GetNetXTSServer();

// The back-end of connection types 3 ("xts", net type 6) and 4 ("xtc", net type 7).
class CNetXTS : public CNatConnection {
public:
    explicit CNetXTS(const char* name);
    int GetNetType() override;

protected:
    int ConnectParam() const override;
};

// Reads one status report of the library (a JSON array of devices or one device object) into the
// status checker. 0.
int OnDevStatusReport(const char* text);

}  // namespace ULVR_LIB
