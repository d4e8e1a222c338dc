// The device registry: what outlives a single request in the SDK. The handle of the SDK message
// object that receives results, the table of devices by id (actively registering devices and
// logins of connection type 1), and the cache of devices seen by LAN searches, keyed by MAC, with
// the re-check of entries older than 30 s. Beside it, the message centre that holds the SDK-wide
// attributes and owns the registry's periodic timer.
//
// Threads: any thread. Every operation but Instance, ReleaseInstance, GetSearchedDevice and the handle
// getters runs between Instance and the end of the caller's guard, under the registry's lock.
// GetSearchedDevice takes the lock itself and probes a device outside it, so a caller must not
// hold the lock when it calls it. Lock order: the registry's lock before the status checker's
// (the cache's updates tell the checker while they hold it; the checker never takes this lock
// under its own).
#pragma once

#include "base/Lock.h"
#include "base/MSGObject.h"
#include "base/XHandle.h"
#include "include/UlvarSDK.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace ULVR_LIB {

struct SDataCenterInit {
    int logLevel = 0;
    XHandle sdkObject = 0;
};

struct SDataCenterDevice {
    std::uint64_t timeS = 0;
    XHandle handle = 0;
    std::string name;
    std::string address;
    int port = 0;
};

class CDataCenter : public XBASIC::CXObject {
public:
    // Entries of the search cache this old (seconds) are re-checked before use and dropped by the
    // next update.
    static constexpr std::uint64_t kFreshS = 30;
    static constexpr int kProbeTimeoutMs = 1200;
    static constexpr int kLookupSleepMs = 50;

    // Enters the registry's lock into the caller's guard (held until the guard ends) and returns
    // the registry, made on first use.
    static CDataCenter* Instance(XBASIC::CAutoLock& guard);
    // Detaches the registry and its message centre under the lock, then destroys both outside it
    // (with every device object still registered) and waits for a refresh of the search cache
    // that still runs. A second call does nothing.
    static void ReleaseInstance();
    // 0, or -1 for a null pair. Makes the message centre on first use.
    int Init(const SDataCenterInit* init);

    SDataCenterDevice* CreateDevice(const char* name);
    SDataCenterDevice* FindDevice(const char* name);
    SDataCenterDevice* GetDevice(const char* name);
    SDataCenterDevice* AddDevice(XHandle handle, const char* name);
    // The record of the device object with that handle, null when none is registered.
    SDataCenterDevice* FindDeviceByHandle(XHandle handle);
    void RemoveDevice(XHandle handle);
    void DestroyAllDevices();

    // Records with a MAC and a TCP port replace the entry of their MAC or join the cache; entries
    // not reported for more than 30 s leave it. 0.
    int UpdateSearchResults(const ULVR_DevSearchInfo* records, int count);
    // Removes every entry of the serial. 0.
    int DelSearchedDevice(const char* serial);
    // The cached record of the serial into out: 0, or -100000 when there is none. An entry older
    // than 30 s is returned only when its device still accepts a TCP connection (1,200 ms at
    // most, tried outside the lock), else removed. Before the first update a miss waits up to
    // waitMs for one.
    static int GetSearchedDevice(const char* serial, ULVR_DevSearchInfo& out, int waitMs);
    XHandle SDKObject() const { return m_init.sdkObject; }

    ~CDataCenter() override;

private:
    struct SCacheEntry {
        std::uint64_t timeS;
        ULVR_DevSearchInfo record;
    };

    CDataCenter() = default;
    // The first entry of the serial from start on.
    std::list<SCacheEntry>::iterator FindSerial(const char* serial, std::list<SCacheEntry>::iterator start);

    SDataCenterInit m_init;
    std::map<int, SDataCenterDevice> m_devices;
    std::list<SCacheEntry> m_cache;
    std::uint64_t m_refreshMs = 0;
};

// The message centre: the SDK-wide attributes live on it; a 4,000-ms timer ticks it. Its integer
// attributes are the process-wide ones the protocol reads (GetSDKIntAttr), so a library stopped
// and started again keeps them. Its handler: the tick runs the status checker's timer pass at most
// every 8 s; a request to refresh the LAN search results (20017) starts one search on a thread of
// its own unless one runs, whose end comes back as 20018.
class CDCMSGCenter : public XBASIC::CMSGObject {
public:
    static constexpr int kTickMs = 4000;
    static constexpr std::uint64_t kCheckerPassS = 8;
    static constexpr int MSG_SEARCH_REFRESHED = 20018;
    CDCMSGCenter();
    int OnMsg(XMSG* msg) override;
    void OnDestroy(int value) override;
    int GetIntAttr(int key, int def) override;
    int SetIntAttr(int key, int value) override;

private:
    static unsigned RefreshThread(void* unused);

    int m_timer = 0;
    std::uint64_t m_lastCheckerPassS = 0;
    bool m_refreshing = false;
};

// A full LAN search whose records replace the search cache's (entries gone stale leave it), then
// 20018 {the search's result} to the message centre. Blocks for the search; never on the
// message centre's thread. The search's result.
int RefreshSearchCache();

XHandle GetDCMSGCenterHandle();
// The SDK message object of the registry's init pair (0 before Init).
XHandle GetSDKObjHandle();

}  // namespace ULVR_LIB
