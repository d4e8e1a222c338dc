// The process-wide keeper of what is known of each device id's reachability through the thirteen
// server kinds: queries registered by callers and answered once (13013) when enough kinds have
// answered or their time-out has passed, answers from the LAN search cache, the address probes
// and the NAT-traversal library's reports, and the change notice (13014) to the listener.
//
// Threads: any thread. One lock guards the singleton and everything reached through it; the
// instance operations expect the caller to hold it (LockInstance). Lock order: the data centre's
// lock before the checker's, never the other way: the static operations that read the LAN search
// cache (GetDevServerStatus, GetOnlineMask) read it before they take the checker's lock, so they
// must be called without it. Messages are posted, never delivered on the calling thread.
#pragma once

#include "include/UlvarSDK.h"

#include "base/Lock.h"
#include "base/XHandle.h"
#include "device/QHCloud.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The item of one id as a query builds it and as it goes to the NAT-traversal status query.
using SDevStatusQuery = ULVR_DevStatusQuery;

// The raw address record of UpdateStatus with type 2.
struct SDevAddressRecord {
    const char* ip;
    int port;
};

// One registered query of one device.
struct SStatusWaiter {
    XHandle listener;
    int sequence;
    int unanswered;  // mask of the kinds still to answer
    std::uint64_t startS;
    int timeoutS;
};

// What the LAN search cache said of a serial, read before the checker's lock is taken.
struct SLanAnswer {
    bool found = false;
    std::string ip;
    int port = 0;
};

// The status of one device id on every kind, with its waiting queries.
class SDevServerStatus {
public:
    static constexpr int kKinds = 13;

    explicit SDevServerStatus(const char* id);
    ~SDevServerStatus();
    SDevServerStatus(const SDevServerStatus&) = delete;
    SDevServerStatus& operator=(const SDevServerStatus&) = delete;

    // Bit k for every kind whose status is above 0.
    int ReportedMask() const;
    // Kind k has answered with status: clears its in-flight flag and sends 13013 to every waiter
    // that is now complete. 0 when no waiter remains, -1 otherwise.
    int AnswerQueries(int kind, int status);
    // Waiters whose time-out has passed get 13013 and leave; in-flight kinds past their time-out
    // are answered (a serial not found on the LAN is offline for the IP kind). Whether anything
    // still waits afterwards.
    bool ExpireQueries(std::uint64_t nowS);
    bool HasWork() const;

    std::string id;
    int inFlight[kKinds] = {};
    std::uint64_t lastQueryS[kKinds] = {};
    // Seconds by which an in-flight kind gives up waiting for its answer.
    std::uint64_t inFlightDeadlineS[kKinds] = {};
    QHCloudAPI::SDevStatus* status[kKinds] = {};
    std::list<SStatusWaiter> waiters;

private:
    void Complete(const SStatusWaiter& waiter);
};

class CDevStatusChecker {
public:
    enum : int {
        KIND_P2P = 0,
        KIND_TPS_V0 = 1,
        KIND_TPS = 2,
        KIND_DSS = 3,
        KIND_CSS = 4,
        KIND_P2P_V0 = 5,
        KIND_IP = 6,
        KIND_RPS = 7,
        KIND_IDR = 8,
        KIND_WEBRTC = 9,
        KIND_QHSDK = 10,
        KIND_XTS = 11,
        KIND_XTC = 12,
    };
    enum : int {
        MSG_QUERY_ANSWER = ULVR_MSG_STATUS_ANSWER,
        MSG_MASK_CHANGED = ULVR_MSG_STATUS_CHANGED,
        MSG_REFRESH_SEARCH = 20017,
    };
    static constexpr int kNoChecker = ULVR_EE_NO_CHECKER;
    static constexpr int kSerialMask = 6209;  // kinds 0, 6, 11, 12
    static constexpr int kAddressMask = 64;  // kind 6
    static constexpr int kRequeryS = 4;
    static constexpr int kProbeTimeoutMs = 4000;
    // Where the TPS kind is reached when its status names no server: the maker's access server,
    // which this build does not know; a name that never resolves (RFC 6761).
    static constexpr const char* kTPSAccessHost = "tps-access.invalid";
    static constexpr int kTPSAccessPort = 6604;

    static int CreateInstance();
    static void DestroyInstance();
    // Enters the checker's lock into the guard (held until it ends); the checker or null.
    static CDevStatusChecker* LockInstance(XBASIC::CAutoLock& guard);
    // UpdateStatus under the lock; kNoChecker without a checker.
    static int UpdateInstanceStatus(const char* id, int kind, int status, void* data, int type);

    // Registers one query for every ";"-separated id (mask 6209 for a serial number with selector
    // -1, 64 for another id) answered by 13013 to listener, asks the data centre to refresh the
    // LAN search results (20017) and starts the queries. 0; kNoChecker without a checker. Takes the
    // locks itself: call it without holding the checker's lock.
    static int GetDevServerStatus(const char* ids, XHandle listener, int timeoutS, int sequence, int selector);
    // Drops the records of the ids with their waiters (who get no answer). 0, -1 for null,
    // kNoChecker without a checker. Takes the lock itself.
    static int CancelDevServerStatusListen(const char* ids);
    // Bit k for every kind whose status is online or asleep; the IP kind of a serial number is
    // refreshed from the LAN search cache first. Takes the locks itself; 0 without a checker.
    static int GetOnlineMask(const char* id);
    // The LAN search cache's entry of a serial. Takes the data centre's lock: never under the
    // checker's.
    static SLanAnswer LookUpLan(const char* serial);
    static const char* GetServerTypeName(int kind);
    // Forgets the id in the LAN search cache, then every slot of the id whose status is above 0
    // becomes offline. 1 when the record exists, 0 otherwise (a null id, no checker). Takes the
    // locks itself: call it without holding the checker's lock.
    static int ResetStatus(const char* id);
    // ResetStatus, and an IDR slot that was online before it becomes asleep. 0 when the reset gave
    // 0, else 1; neither makes a record. Takes the locks itself.
    static int SetSleepStatus(const char* id);

    // The operations below run under the checker's lock.
    void SetNotifyHandle(XHandle listener) { m_listener = listener; }
    // 0; -1 for a null id or a kind outside 0..12; -2 when no record can be made.
    int UpdateStatus(const char* id, int kind, int status, void* data, int type);
    // The timer pass: expires waiters and in-flight kinds whose time-out has passed. 0.
    int OnTimer();
    // The slot's status (after the LAN answer, for the IP kind of a serial, when one is given).
    int GetStatus(const char* id, int kind, const SLanAnswer* lan = nullptr);
    // The slot's address and port; an empty text and the port untouched for a kind out of range.
    void GetServerAddress(std::string& address, const char* id, int& port, int kind);
    QHCloudAPI::SDevStatus* GetStatusItem(const char* id, int kind);
    // The record of the id, or null; never makes one.
    SDevServerStatus* FindDevice(const char* id);

    // Readers that the library itself does not call; like every operation naming an id, they make
    // its record. Without a record (a null id) they give the values in brackets.
    // The TPS kind's address and port; an empty address becomes kTPSAccessHost and a port of 0 or
    // less 6604 (empty text and the port untouched without a record).
    void GetTPSServerAddress(const char* id, std::string& address, int& port);
    // The RPS kind's device port (-1).
    int GetRPSDevicePort(const char* id);
    // The DSS kind's answers for the channel (-1, 0, 0 and 0): see QHCloudAPI::SDevDSSStatus.
    int GetDSSStreamStatus(const char* id, int channel, int stream);
    int GetDSSStreamLevels(const char* id, int channel);
    int GetDSSStreamLevel(const char* id, int channel, int n);
    int GetDSSLevelStream(const char* id, int channel, int n);
    // Seconds since system start when the kind was last asked (0; 0 for a kind outside 0..12).
    std::uint64_t GetLastQueryTime(const char* id, int kind);
    // Logs every slot of the id: status, and address, port and what else each kind holds.
    void DumpStatus(const char* id);
    // Cancels and deletes all records.
    void Clear();

    ~CDevStatusChecker();

private:
    struct SPreparedQuery {
        SDevStatusQuery query;
        bool serial;
        SLanAnswer lan;
    };

    CDevStatusChecker() = default;
    SDevServerStatus* FindOrAddDevice(const char* id);
    // The registration pass over prepared items.
    int QueryDevStatus(std::vector<SPreparedQuery>& items, XHandle listener, int timeoutS, int sequence);
    int CancelListen(const char* ids);

    std::map<std::string, std::unique_ptr<SDevServerStatus>> m_devices;
    XHandle m_listener = 0;
    int m_timerFlag = 1;
};

// Whether the answers so far let a waiter with these unanswered kinds report.
bool IsNetCmdGetRet(const char* id, QHCloudAPI::SDevStatus* const* status, int unanswered);

namespace ULVR_LIB {

// Reads one status report of the NAT-traversal library (a JSON array of devices or one device
// object) into the checker, under its lock for the whole report; nothing without a checker. The
// library's server has it as its report reader from the first CreateInstance on. 0. Any thread.
int OnDevStatusReport(const char* text);

}  // namespace ULVR_LIB
