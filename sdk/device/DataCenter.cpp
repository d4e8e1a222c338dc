/*
 * Keeps the SDK's table of device objects and its cache of LAN search results, and runs the
 * background searches that refill that cache. Callers enter through Instance, whose guard holds
 * the registry's lock while they use the returned pointer. A refresh request to the message centre
 * starts a worker thread, which searches without the lock, merges what it found under it, passes
 * the resulting online and offline states to the status checker and reports its end to the centre.
 * Lookups read the same cache and probe stale entries over TCP. Shutdown detaches the globals
 * first, then destroys the objects, then joins the worker.
 */
#include "device/DataCenter.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XTimer.h"
#include "device/DevSearcher.h"
#include "device/DevStatusChecker.h"
#include "device/NetDevice.h"
#include "device/ProtocolNetIP.h"
#include "device/SDKAttr.h"
#include "net/SKTConnect.h"
#include "net/XTCP.h"
#include "platform/sys/clock.h"
#include "platform/sys/thread.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace ULVR_LIB {

namespace {

XBASIC::CLock& RegistryLock()
{
    // Never destroyed: SDK threads may take it while the process exits.
    static auto* lock = new XBASIC::CLock();
    return *lock;
}

// Under the registry's lock.
CDataCenter* g_registry = nullptr;
XHandle g_centre = 0;
// The thread of the last refresh of the search cache, joined before the next one starts and when
// the registry is released, so that no search outlives the library's stop. Under the registry's
// lock; never destroyed, as a worker may still reach it while the process exits.
std::unique_ptr<sys::thread>& RefreshThreadSlot()
{
    static auto* slot = new std::unique_ptr<sys::thread>();
    return *slot;
}

// Takes the thread out of its slot under the lock but joins it without: the worker needs the same
// lock to store its results, so joining with the lock held would deadlock. The swap leaves the
// slot empty, so a second call has nothing to join.
void JoinRefreshThread()
{
    std::unique_ptr<sys::thread> thread;
    {
        XBASIC::CAutoLock hold(&RegistryLock());
        std::swap(thread, RefreshThreadSlot());
    }
    if (thread)
        thread->join();
}

std::string DottedIP(std::uint32_t networkOrder)
{
    sockaddr_in address{};
    address.sin_addr.s_addr = networkOrder;
    char text[64] = {};
    if (!sys::address_to_text(sys::family_ipv4, &address.sin_addr, text, sizeof text - 1))
        return std::string();
    return text;
}

// Tests only that a connection can be opened: it is closed at once and nothing is sent over it.
bool Accepts(const ULVR_DevSearchInfo& record)
{
    int family = 0;
    XSOCKET s = SKT_ConnectAddr(family, DottedIP(record.uHostIP).c_str(), record.nTCPPort, CDataCenter::kProbeTimeoutMs,
                                0, XINVALID_SOCKET, 0);
    if (s == XINVALID_SOCKET || s < 0)
        return false;
    SKT_CloseSocket(s);
    return true;
}

// The record's serial, whether or not its field holds a terminating NUL.
std::string SerialOf(const ULVR_DevSearchInfo& record)
{
    return std::string(record.szSN, strnlen(record.szSN, sizeof record.szSN));
}

bool SameText(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

}  // namespace

// The reference added here is the registry's own, dropped by ReleaseInstance. The returned pointer
// is good only while the guard holds the lock, since a release may follow as soon as it ends.
CDataCenter* CDataCenter::Instance(XBASIC::CAutoLock& guard)
{
    guard.SetLock(&RegistryLock());
    if (g_registry == nullptr) {
        g_registry = new CDataCenter();
        g_registry->AddRef();
    }
    return g_registry;
}

void CDataCenter::ReleaseInstance()
{
    CDataCenter* registry = nullptr;
    XHandle centre = 0;
    {
        XBASIC::CAutoLock hold(&RegistryLock());
        registry = g_registry;
        centre = g_centre;
        g_registry = nullptr;
        g_centre = 0;
    }
    // The lock must be free from here on: the centre's handler takes it while it starts a refresh,
    // and destroying the centre waits for that handler.
    if (registry != nullptr)
        registry->Release();
    // Returns after a handler in progress, so a refresh it started is known below.
    if (centre.Value() != 0)
        XBASIC::DestroyObject(centre, 0);
    JoinRefreshThread();
}

CDataCenter::~CDataCenter()
{
    DestroyAllDevices();
}

// Call with the registry's lock held, as it sets g_centre. A repeated call replaces the init pair
// but keeps the existing centre with its timer.
int CDataCenter::Init(const SDataCenterInit* init)
{
    if (init == nullptr)
        return -1;
    m_init = *init;
    if (g_centre.Value() == 0)
        g_centre = (new CDCMSGCenter())->GetHandle();
    return 0;
}

// Doesn't look for an existing device of that name. The table is keyed by handle, so two records
// can share a name; GetDevice is the way to avoid that. The returned record stays in place when
// others are added, until it is erased itself.
SDataCenterDevice* CDataCenter::CreateDevice(const char* name)
{
    auto* device = new CNetDevice(DEV_CONNECT_REGISTERED);
    const XHandle handle = device->GetHandle();
    SDataCenterDevice& record = m_devices[handle.Value()];
    record = SDataCenterDevice{OS::GetTickSeconds(), handle, name != nullptr ? name : "", "", 0};
    return &record;
}

// Records of this name whose object no longer exists are erased on the way, so the search goes on
// to a living namesake. Dead records of other names stay. A null name is looked up as the empty
// one.
SDataCenterDevice* CDataCenter::FindDevice(const char* name)
{
    const std::string wanted = name != nullptr ? name : "";
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if (it->second.name != wanted) {
            ++it;
            continue;
        }
        if (XBASIC::IsObjExist(it->second.handle))
            return &it->second;
        it = m_devices.erase(it);
    }
    return nullptr;
}

SDataCenterDevice* CDataCenter::GetDevice(const char* name)
{
    SDataCenterDevice* found = FindDevice(name);
    return found != nullptr ? found : CreateDevice(name);
}

// A dead object gives null here too, but its record stays in the table.
SDataCenterDevice* CDataCenter::FindDeviceByHandle(XHandle handle)
{
    const auto it = m_devices.find(handle.Value());
    return it != m_devices.end() && XBASIC::IsObjExist(handle) ? &it->second : nullptr;
}

// A handle already in the table is only renamed: its time, address and port are kept.
SDataCenterDevice* CDataCenter::AddDevice(XHandle handle, const char* name)
{
    auto it = m_devices.find(handle.Value());
    if (it == m_devices.end())
        it = m_devices.emplace(handle.Value(), SDataCenterDevice{OS::GetTickSeconds(), handle, "", "", 0}).first;
    it->second.name = name != nullptr ? name : "";
    return &it->second;
}

// Only forgets the record; the device object itself is not destroyed.
void CDataCenter::RemoveDevice(XHandle handle)
{
    m_devices.erase(handle.Value());
}

void CDataCenter::DestroyAllDevices()
{
    std::map<int, SDataCenterDevice> devices;
    // The table is emptied before the first object is destroyed, so a RemoveDevice call made
    // during the loop can't invalidate its iterator.
    devices.swap(m_devices);
    for (auto& entry : devices)
        XBASIC::DestroyObject(entry.second.handle, 0);
}

// With null records or a count of 0 it still ages the cache, which is how a search without results
// is passed on.
int CDataCenter::UpdateSearchResults(const ULVR_DevSearchInfo* records, int count)
{
    const std::uint64_t now = OS::GetTickSeconds();
    for (int i = 0; records != nullptr && i < count; ++i) {
        const ULVR_DevSearchInfo& record = records[i];
        if (record.szMAC[0] == '\0' || record.nTCPPort <= 0)
            continue;
        auto it = m_cache.begin();
        while (it != m_cache.end() && !SameText(it->record.szMAC, record.szMAC))
            ++it;
        if (it != m_cache.end())
            *it = SCacheEntry{now, record};
        else
            m_cache.push_back(SCacheEntry{now, record});
    }
    std::vector<std::string> gone;
    std::vector<ULVR_DevSearchInfo> fresh;
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        // An entry last seen at second 100 is kept at 130 (age 30) and dropped at 131. Entries
        // missing from this batch but still young enough count as fresh, so one missed answer
        // doesn't turn a device offline.
        if (now - it->timeS > kFreshS) {
            gone.push_back(SerialOf(it->record));
            it = m_cache.erase(it);
        } else {
            fresh.push_back(it->record);
            ++it;
        }
    }
    // A value other than 0 tells GetSearchedDevice that an update has taken place, which ends its
    // waiting for a first one.
    m_refreshMs = OS::GetTickMs();
    // The registry's lock is held (the caller's guard): the checker's comes second, as always.
    XBASIC::CAutoLock guard;
    CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard);
    if (checker == nullptr)
        return 0;
    // Offline states go first: a serial that went stale under one MAC but is fresh under another
    // ends up online. Serials the checker doesn't know are passed over.
    for (const std::string& serial : gone)
        if (checker->FindDevice(serial.c_str()) != nullptr)
            checker->GetStatusItem(serial.c_str(), CDevStatusChecker::KIND_IP)
                ->SetStatus(QHCloudAPI::DEV_STATUS_OFFLINE);
    for (const ULVR_DevSearchInfo& record : fresh) {
        // The address record only points into this string, so it must live until UpdateStatus
        // returns.
        const std::string ip = DottedIP(record.uHostIP);
        SDevAddressRecord address{ip.c_str(), record.nTCPPort};
        checker->UpdateStatus(SerialOf(record).c_str(), CDevStatusChecker::KIND_IP, QHCloudAPI::DEV_STATUS_ONLINE,
                              &address, 2);
    }
    return 0;
}

// The checker is told only for a well-formed serial it already knows; the cache entries are
// removed in either case.
int CDataCenter::DelSearchedDevice(const char* serial)
{
    const std::string wanted = serial != nullptr ? serial : "";
    if (IsDevSerialNumber(serial)) {
        XBASIC::CAutoLock guard;
        CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard);
        if (checker != nullptr && checker->FindDevice(serial) != nullptr)
            checker->GetStatusItem(serial, CDevStatusChecker::KIND_IP)->SetStatus(QHCloudAPI::DEV_STATUS_OFFLINE);
    }
    m_cache.remove_if([&](const SCacheEntry& entry) { return wanted == entry.record.szSN; });
    return 0;
}

// The cache is keyed by MAC, so one serial may have several entries; a caller goes on from the one
// after the last hit. Returns the cache's end when there is no more.
std::list<CDataCenter::SCacheEntry>::iterator CDataCenter::FindSerial(const char* serial,
                                                                      std::list<SCacheEntry>::iterator start)
{
    while (start != m_cache.end() && !SameText(start->record.szSN, serial))
        ++start;
    return start;
}

// Each round takes the first fresh entry, or else probes one stale entry and starts over if the
// device doesn't answer. waitMs limits only the wait for a first update: every probe may add up to
// 1,200 ms to it.
int CDataCenter::GetSearchedDevice(const char* serial, ULVR_DevSearchInfo& out, int waitMs)
{
    if (serial == nullptr || serial[0] == '\0')
        return XBASIC::EE_DISCONNECTED;
    const std::uint64_t startMs = OS::GetTickMs();
    std::vector<std::string> refused;  // MACs whose re-check failed in this lookup
    for (;;) {
        ULVR_DevSearchInfo candidate{};
        bool probe = false;
        std::uint64_t candidateTime = 0;
        {
            XBASIC::CAutoLock guard;
            CDataCenter* registry = Instance(guard);
            const std::uint64_t now = OS::GetTickSeconds();
            for (auto it = registry->FindSerial(serial, registry->m_cache.begin()); it != registry->m_cache.end();
                 it = registry->FindSerial(serial, std::next(it))) {
                if (now - it->timeS <= kFreshS) {
                    out = it->record;
                    return 0;
                }
                bool tried = false;
                // A stale entry whose MAC already failed is not probed again, even if it came back
                // into the cache meanwhile, so the loop can't circle on one dead device. A fresh
                // entry is returned above regardless.
                for (const std::string& mac : refused)
                    tried = tried || mac == it->record.szMAC;
                if (tried)
                    continue;
                candidate = it->record;
                candidateTime = it->timeS;
                probe = true;
                break;
            }
            if (!probe) {
                if (registry->m_refreshMs != 0)
                    return XBASIC::EE_DISCONNECTED;
                // After a wait in vain the first update is marked as done, so later misses return
                // at once. With waitMs 200 that takes about four sleeps of 50 ms; a negative value
                // counts as 0.
                if (OS::GetTickMs() - startMs >= static_cast<std::uint64_t>(waitMs < 0 ? 0 : waitMs)) {
                    registry->m_refreshMs = OS::GetTickMs();
                    return XBASIC::EE_DISCONNECTED;
                }
            }
        }
        // Sleeps after the guard has ended, as the awaited update needs the lock.
        if (!probe) {
            sys::sleep_ms(kLookupSleepMs);
            continue;
        }
        // The connection is tried without the lock: up to 1,200 ms that nobody else waits for.
        const bool alive = Accepts(candidate);
        XBASIC::CAutoLock guard;
        CDataCenter* registry = Instance(guard);
        // The entry may have been replaced or removed meanwhile: only the one probed is touched.
        auto it = registry->m_cache.begin();
        while (it != registry->m_cache.end() &&
               !(SameText(it->record.szMAC, candidate.szMAC) && it->timeS == candidateTime))
            ++it;
        // A successful probe renews the entry for another 30 s. If it was replaced or removed
        // during the probe, the probed copy is returned without going back into the cache.
        if (alive) {
            if (it != registry->m_cache.end()) {
                it->timeS = OS::GetTickSeconds();
                out = it->record;
            } else {
                out = candidate;
            }
            return 0;
        }
        if (it != registry->m_cache.end())
            registry->m_cache.erase(it);
        refused.push_back(candidate.szMAC);
    }
}

int RefreshSearchCache()
{
    DevSearchList found;
    const int result = CDevSearcher::SearchAll(found);
    {
        XBASIC::CAutoLock hold(&RegistryLock());
        // A registry released meanwhile is not made anew by a late search.
        if (g_registry != nullptr)
            g_registry->UpdateSearchResults(result > 0 ? found.data() : nullptr,
                                            result > 0 ? static_cast<int>(found.size()) : 0);
    }
    // Sent whatever the search returned, since this message alone clears m_refreshing; without it
    // the centre would refuse every later refresh.
    XBASIC::SendMsg(GetDCMSGCenterHandle(), XMSG::NewMsg(CDCMSGCenter::MSG_SEARCH_REFRESHED, result));
    return result;
}

// Counting starts at creation, so the first checker pass comes some 8 s later and not with the
// first tick.
CDCMSGCenter::CDCMSGCenter() : m_lastCheckerPassS(OS::GetTickSeconds())
{
    m_timer = XB_SetXTimer(GetHandle(), kTickMs, XMSG::NewMsg(XBASIC::XMSG_MANAGER_TICK), -1);
}

unsigned CDCMSGCenter::RefreshThread(void*)
{
    RefreshSearchCache();
    return 0;
}

int CDCMSGCenter::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case XBASIC::XMSG_MANAGER_TICK: {
        const std::uint64_t now = OS::GetTickSeconds();
        // With the last pass at second 100, the tick at 104 is skipped and the one at 108 runs the
        // checker.
        if (now - m_lastCheckerPassS < kCheckerPassS)
            return 0;
        m_lastCheckerPassS = now;
        XBASIC::CAutoLock guard;
        if (CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard))
            checker->OnTimer();
        return 0;
    }
    case CDevStatusChecker::MSG_REFRESH_SEARCH: {
        // One search at a time: a request that comes while one runs is served by it.
        if (m_refreshing)
            return 0;
        // The last refresh has reported its end (20018): its thread is ending, and is reaped here.
        JoinRefreshThread();
        auto thread = std::make_unique<sys::thread>();
        // On failure m_refreshing is still false, so the next request tries again.
        if (!thread->start(&CDCMSGCenter::RefreshThread, nullptr))
            return 0;
        {
            XBASIC::CAutoLock hold(&RegistryLock());
            RefreshThreadSlot() = std::move(thread);
        }
        m_refreshing = true;
        return 0;
    }
    case MSG_SEARCH_REFRESHED:
        m_refreshing = false;
        return 0;
    default:
        return XBASIC::CMSGObject::OnMsg(msg);
    }
}

void CDCMSGCenter::OnDestroy(int value)
{
    XB_StopXTimer(m_timer);
    XBASIC::CMSGObject::OnDestroy(value);
}

int CDCMSGCenter::GetIntAttr(int key, int def)
{
    return GetSDKIntAttr(key, def);
}

// Written to both places, but GetIntAttr reads the process-wide value only; the result is the base
// class's.
int CDCMSGCenter::SetIntAttr(int key, int value)
{
    SetSDKIntAttr(key, value);
    return XBASIC::CMSGObject::SetIntAttr(key, value);
}

XHandle GetDCMSGCenterHandle()
{
    XBASIC::CAutoLock hold(&RegistryLock());
    return g_centre;
}

// Goes through Instance and so makes a registry when there is none, even after ReleaseInstance,
// whereas GetDCMSGCenterHandle just returns 0 then.
XHandle GetSDKObjHandle()
{
    XBASIC::CAutoLock guard;
    return CDataCenter::Instance(guard)->SDKObject();
}

}  // namespace ULVR_LIB
