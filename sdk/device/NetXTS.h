// The NAT-traversal transport over the library's exported entry points (UlvarSDK.h; empty in this
// build: the library never starts): the process-wide server that starts it, carries the status checker's queries to
// it, hands the library's status reports to the reader it was given and keeps its sessions and
// sends, and the connection back-end "xts"/"xtc" of a device session. It knows nothing of the
// checker: the checker gives it its reader.
//
// Threads: any thread (see CNatServer); the connection is its owner's (see CNatConnection); the
// reader runs on the library's thread.
#pragma once

#include "include/UlvarSDK.h"

#include "device/NatConnection.h"
#include "device/NatServer.h"

#include <atomic>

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

    // Reads one status report of the library (a JSON text); its result goes back to the library.
    using ReportReader = int (*)(const char* text);
    // The reader of the reports from now on (null: none, a report is dropped). Any thread.
    void SetReportReader(ReportReader reader);
    // A report of the library: the reader's result, 0 without a reader. The library's thread.
    int OnReport(const char* text);

private:
    std::atomic<ReportReader> m_reportReader{nullptr};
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

}  // namespace ULVR_LIB
