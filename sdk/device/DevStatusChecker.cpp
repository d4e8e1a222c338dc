/*
 * Keeps, per device id, the last known status of thirteen kinds of server or path and tells
 * listeners when a query about them is answered. A query registers a waiter on each device's
 * record, then asks whatever is not already being asked: the LAN search results, an address probe
 * or the NetXTS server. Answers come back through UpdateStatus, which stores the status and lets
 * AnswerQueries release the waiters that have heard enough; OnTimer ends those that ran out of
 * time. All of this shares one checker behind one lock. The methods that call LockInstance take
 * that lock themselves, while the plain instance methods take none and rely on their caller
 * holding it. Where the data centre is needed too, it is asked before the checker's lock is taken.
 */
#include "device/DevStatusChecker.h"

#include "base/HandleCalls.h"
#include "base/StateManager.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "base/XMSG.h"
#include "device/CleanLogText.h"
#include "device/DataCenter.h"
#include "device/HitTestIP.h"
#include "device/NetXTS.h"
#include "device/ProtocolNetIP.h"
#include "strings/StrArray.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kDevStatusCheckerLogSource = "Server/UlvarSDK/XDevState/DevStatusChecker";
constexpr const char* kDevStatusCheckerLogTag = "SDK_LOG";

// The position is the kind number, and 1 shifted by it is the kind's bit in every mask here: "RPS"
// is entry 7, so its bit is 0x80. A kind added without a name at its position would leave a null
// pointer that UpdateStatus passes on.
constexpr const char* kKindNames[SDevServerStatus::kKinds] = {"P2P", "TPS_V0", "TPS",    "DSS",   "CSS", "P2P_V0", "IP",
                                                              "RPS", "IDR",    "WebRTC", "QHSDK", "XTS", "XTC"};

XBASIC::CLock& CheckerLock()
{
    // Never destroyed: probe threads may take it while the process exits.
    static auto* lock = new XBASIC::CLock();
    return *lock;
}

// Under the checker's lock.
CDevStatusChecker* g_checker = nullptr;

// Guards the kind both as an index into status[] and kKindNames and as a shift count, so callers
// check it before either use.
bool ValidKind(int kind)
{
    return kind >= 0 && kind < SDevServerStatus::kKinds;
}

// An address probe's answer: the IP kind of the host text.
void ReportProbe(const char* host, int status)
{
    // Passes no data and type 0, so only the status changes and the stored server address stays.
    // UpdateInstanceStatus takes the checker's lock itself and gives up quietly when the checker
    // is gone.
    CDevStatusChecker::UpdateInstanceStatus(host, CDevStatusChecker::KIND_IP, status, nullptr, 0);
}

}  // namespace

// Tells whether the answers so far are enough to stop waiting, given the bits still unanswered.
// Kinds that were not asked have their bit clear and so count as answered. The IDR answer is
// required first; after it, an RPS that has answered online is enough by itself, whatever else is
// open.
bool IsNetCmdGetRet(const char* id, QHCloudAPI::SDevStatus* const* status, int unanswered)
{
    if ((unanswered & (1 << CDevStatusChecker::KIND_IDR)) != 0)
        return false;
    if (status[CDevStatusChecker::KIND_RPS]->GetStatus() == QHCloudAPI::DEV_STATUS_ONLINE &&
        (unanswered & (1 << CDevStatusChecker::KIND_RPS)) == 0)
        return true;
    // The bits are 0, 2, 5, 7, 11 and 12: P2P, TPS, P2P_V0, RPS, XTS and XTC. With 0x0808 open
    // (DSS and XTS) the test gives 0x0800, so the wait goes on; once XTS answers, 0x0008 is left,
    // which gives 0, and an open DSS alone does not hold the result back.
    if ((unanswered & 0x18A5) != 0)
        return false;
    XB_Log(kDevStatusCheckerLogSource, __LINE__, 3, kDevStatusCheckerLogTag, "", "", "IsNetCmdGetRet",
           "IsNetCmdGetRet All2[szDevId:%s, nNowQuery:%d]\r\n", ULVR_LIB::CleanLogText(id).c_str(), unanswered);
    return true;
}

SDevServerStatus::SDevServerStatus(const char* deviceId) : id(deviceId)
{
    for (int k = 0; k < kKinds; ++k) {
        // Each slot holds one reference of its own for the record's whole life; the destructor
        // gives it back. Since every slot is filled here, the other methods use status[k] without
        // a null check.
        status[k] = QHCloudAPI::NewStatusOfKind(k);
        status[k]->AddRef();
    }
}

SDevServerStatus::~SDevServerStatus()
{
    for (QHCloudAPI::SDevStatus* item : status)
        item->Release();
}

// Sets the bit of each kind whose status is above 0, whatever that status is. GetOnlineMask is
// stricter and takes only online and sleeping kinds, so the two masks can differ for the same
// record.
int SDevServerStatus::ReportedMask() const
{
    int mask = 0;
    for (int k = 0; k < kKinds; ++k)
        mask |= status[k]->GetStatus() > 0 ? (1 << k) : 0;
    return mask;
}

// The mask is built at the moment of sending and covers all kinds, not just those the waiter asked
// about. The sequence goes back unchanged so that the listener can match the answer to its
// request. The waiter stays in the list; both callers erase it right afterwards, or it would be
// answered twice.
void SDevServerStatus::Complete(const SStatusWaiter& waiter)
{
    XBASIC::SendMsg(waiter.listener,
                    XMSG::NewMsg(CDevStatusChecker::MSG_QUERY_ANSWER, ReportedMask(), 0, 0, nullptr, id.c_str(),
                                 nullptr, waiter.sequence));
}

// Marks one kind as answered for every waiter of the device and releases those that are done.
// Returns 0 when no waiter is left and -1 otherwise, which UpdateStatus uses to decide whether the
// general listener is told.
int SDevServerStatus::AnswerQueries(int kind, int result)
{
    const std::uint64_t now = OS::GetTickSeconds();
    inFlight[kind] = 0;
    inFlightDeadlineS[kind] = 0;
    for (auto it = waiters.begin(); it != waiters.end();) {
        it->unanswered &= ~(1 << kind);
        const bool enough = IsNetCmdGetRet(id.c_str(), status, it->unanswered);
        // A waiter is done when its time is past, nothing is open, the address kind came back
        // online, or XTS or XTC has just answered and IsNetCmdGetRet is satisfied. Started at 100
        // with a timeout of 5, it still waits at 105 and ends at 106. The signed comparison makes
        // a negative timeout count as past: start 3 and timeout -5 give -2, not a huge unsigned
        // number.
        const bool complete = static_cast<std::int64_t>(it->startS + it->timeoutS) < static_cast<std::int64_t>(now) ||
            it->unanswered == 0 || (kind == CDevStatusChecker::KIND_IP && result == QHCloudAPI::DEV_STATUS_ONLINE) ||
            ((kind == CDevStatusChecker::KIND_XTS || kind == CDevStatusChecker::KIND_XTC) && enough);
        if (!complete) {
            ++it;
            continue;
        }
        Complete(*it);
        it = waiters.erase(it);
    }
    return waiters.empty() ? 0 : -1;
}

// Ends overdue waiters first, then overdue queries. A query that got no reply is closed with the
// status last stored, which clears its bit for waiters with time left and lets the kind be asked
// again. Returns whether the record still needs the timer.
bool SDevServerStatus::ExpireQueries(std::uint64_t nowS)
{
    for (auto it = waiters.begin(); it != waiters.end();) {
        if (static_cast<std::int64_t>(it->startS + it->timeoutS) < static_cast<std::int64_t>(nowS)) {
            Complete(*it);
            it = waiters.erase(it);
        } else {
            ++it;
        }
    }
    for (int k = 0; k < kKinds; ++k) {
        // The deadline second itself still counts as in time: a deadline of 105 expires at 106.
        if (inFlight[k] == 0 || inFlightDeadlineS[k] >= nowS)
            continue;
        // The LAN search was asked to look and has not found the serial: not on the LAN.
        if (k == CDevStatusChecker::KIND_IP && ULVR_LIB::IsDevSerialNumber(id.c_str())) {
            status[k]->SetServer("", 0);
            status[k]->SetStatus(QHCloudAPI::DEV_STATUS_OFFLINE);
        }
        AnswerQueries(k, status[k]->GetStatus());
    }
    return HasWork();
}

// Queries count as work even without waiters, because an in-flight flag that never expired would
// keep QueryDevStatus from asking that kind again.
bool SDevServerStatus::HasWork() const
{
    if (!waiters.empty())
        return true;
    for (int flag : inFlight)
        if (flag != 0)
            return true;
    return false;
}

int CDevStatusChecker::CreateInstance()
{
    ULVR_LIB::GetNetXTSServer().SetReportReader(&ULVR_LIB::OnDevStatusReport);
    XBASIC::CAutoLock hold(&CheckerLock());
    if (g_checker == nullptr)
        g_checker = new CDevStatusChecker();
    return 0;
}

void CDevStatusChecker::DestroyInstance()
{
    // The pointer is taken out under the lock, so whoever was using the checker under a guard has
    // finished and later callers find null. The deletion, which cancels the open queries through
    // Clear, then runs with the lock free.
    CDevStatusChecker* checker = nullptr;
    {
        XBASIC::CAutoLock hold(&CheckerLock());
        checker = g_checker;
        g_checker = nullptr;
    }
    delete checker;
}

// Hands the lock to the caller's guard, also when the result is null. The pointer may be used only
// while that guard lives, since DestroyInstance can delete the checker as soon as the lock is
// free.
CDevStatusChecker* CDevStatusChecker::LockInstance(XBASIC::CAutoLock& guard)
{
    guard.SetLock(&CheckerLock());
    return g_checker;
}

int CDevStatusChecker::UpdateInstanceStatus(const char* id, int kind, int status, void* data, int type)
{
    XBASIC::CAutoLock guard;
    CDevStatusChecker* checker = LockInstance(guard);
    return checker != nullptr ? checker->UpdateStatus(id, kind, status, data, type) : kNoChecker;
}

CDevStatusChecker::~CDevStatusChecker()
{
    Clear();
}

const char* CDevStatusChecker::GetServerTypeName(int kind)
{
    return ValidKind(kind) ? kKindNames[kind] : "";
}

// Must be called without the checker's lock, because it goes to the data centre, whose lock comes
// first. When the lookup gives anything but 0, the answer comes back with nothing filled in.
SLanAnswer CDevStatusChecker::LookUpLan(const char* serial)
{
    SLanAnswer answer;
    ULVR_DevSearchInfo record{};
    if (ULVR_LIB::CDataCenter::GetSearchedDevice(serial, record, 0) != 0)
        return answer;
    // The address is kept in memory order, the first byte being the first number of the dotted
    // text, so the bytes are printed as they lie and no byte swap is wanted.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record.uHostIP);
    char ip[32];
    std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    answer.found = true;
    answer.ip = ip;
    answer.port = record.nTCPPort;
    return answer;
}

SDevServerStatus* CDevStatusChecker::FindDevice(const char* id)
{
    if (id == nullptr)
        return nullptr;
    auto it = m_devices.find(id);
    return it != m_devices.end() ? it->second.get() : nullptr;
}

// Makes a record for an id not seen before, so even reading methods such as GetStatus and
// DumpStatus can add one; FindDevice is for callers that must not. The record lives behind a
// unique_ptr, so its address holds while the map grows, until CancelListen or Clear removes it.
SDevServerStatus* CDevStatusChecker::FindOrAddDevice(const char* id)
{
    if (id == nullptr)
        return nullptr;
    std::unique_ptr<SDevServerStatus>& slot = m_devices[id];
    if (!slot)
        slot = std::make_unique<SDevServerStatus>(id);
    return slot.get();
}

int CDevStatusChecker::GetDevServerStatus(const char* ids, XHandle listener, int timeoutS, int sequence, int selector)
{
    {
        XBASIC::CAutoLock guard;
        // Without a checker, no refresh is sent and no LAN lookup made. The lock is let go again
        // for those steps, so the checker may vanish meanwhile and is looked up anew below.
        if (LockInstance(guard) == nullptr)
            return kNoChecker;
    }
    const OS::StrArray items(ids, ";");
    XBASIC::SendMsg(ULVR_LIB::GetDCMSGCenterHandle(), XMSG::NewMsg(MSG_REFRESH_SEARCH, 1));
    std::vector<SPreparedQuery> prepared(static_cast<std::size_t>(items.GetCount()));
    for (int i = 0; i < items.GetCount(); ++i) {
        SPreparedQuery& item = prepared[static_cast<std::size_t>(i)];
        std::memset(&item.query, 0, sizeof item.query);
        // An id longer than the field is cut here, and the cut text is what the LAN lookup, the
        // record's key and the server query all use.
        std::snprintf(item.query.szDevId, sizeof item.query.szDevId, "%s", items.GetAt(i));
        item.serial = ULVR_LIB::IsDevSerialNumber(item.query.szDevId);
        // The mask decides both which kinds are asked and which bits the waiter starts with as
        // unanswered. Plain addresses get their own mask whatever the selector is.
        item.query.nMask = !item.serial ? kAddressMask : (selector == -1 ? kSerialMask : 0);
        // Read before the checker's lock: the data centre's lock is always taken first.
        if (item.serial)
            item.lan = LookUpLan(item.query.szDevId);
    }
    XBASIC::CAutoLock guard;
    CDevStatusChecker* checker = LockInstance(guard);
    if (checker == nullptr)
        return kNoChecker;
    return checker->QueryDevStatus(prepared, listener, timeoutS, sequence);
}

int CDevStatusChecker::QueryDevStatus(std::vector<SPreparedQuery>& items, XHandle listener, int timeoutS, int sequence)
{
    const std::uint64_t now = OS::GetTickSeconds();
    // An empty registration leaves the flag as it was, so that earlier waiters still expire.
    if (!items.empty() && listener.Value() != 0)
        m_timerFlag = 1;
    // All waiters are registered before the first kind is asked, because the loop below can call
    // AnswerQueries at once and an answer reaches only waiters already in the list. An id named
    // twice gets two waiters on the same record, and one answer serves both.
    std::vector<SDevServerStatus*> records;
    records.reserve(items.size());
    for (SPreparedQuery& item : items) {
        SDevServerStatus* record = FindOrAddDevice(item.query.szDevId);
        record->waiters.push_back(SStatusWaiter{listener, sequence, item.query.nMask, now, timeoutS});
        records.push_back(record);
    }
    std::string probes;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SPreparedQuery& item = items[i];
        SDevServerStatus* record = records[i];
        // Goes by the item's mask and not by the waiter, so the remaining kinds are still asked
        // after an early answer has released the waiter.
        for (int k = 0; k < SDevServerStatus::kKinds; ++k) {
            // A kind already in flight is not asked again: its pending answer also clears the new
            // waiter's bit, and the deadline set by the first query stays.
            if ((item.query.nMask & (1 << k)) == 0 || record->inFlight[k] != 0)
                continue;
            // A kind asked less than kRequeryS seconds ago is answered from the stored status,
            // which spares the server when several callers ask about one device in a short time.
            if (static_cast<std::int32_t>(now - record->lastQueryS[k]) < kRequeryS) {
                record->AnswerQueries(k, record->status[k]->GetStatus());
                continue;
            }
            record->lastQueryS[k] = now;
            record->inFlight[k] = 1;
            record->inFlightDeadlineS[k] = now + static_cast<std::uint64_t>(timeoutS > 0 ? timeoutS : 0);
            // Raised for queries as well as for listeners: without a listener the query still
            // needs OnTimer to expire it if no answer comes.
            m_timerFlag = 1;
            if (k == KIND_IP && item.serial) {
                // A serial found on the LAN is answered on the spot. One not found stays in
                // flight, so that a later report can still bring it online before ExpireQueries
                // takes it as offline.
                if (item.lan.found) {
                    record->status[k]->SetServer(item.lan.ip.c_str(), item.lan.port);
                    record->status[k]->SetStatus(QHCloudAPI::DEV_STATUS_ONLINE);
                    record->AnswerQueries(k, QHCloudAPI::DEV_STATUS_ONLINE);
                }
            } else if (k == KIND_IP) {
                // Addresses are gathered, each followed by a semicolon, and handed to the prober
                // in one call after the loop; their results arrive through ReportProbe.
                probes += item.query.szDevId;
                probes += ";";
            } else if (ULVR_LIB::GetNetXTSServer().StatusQuery(&item.query, 0) < 0) {
                record->AnswerQueries(k, record->status[k]->GetStatus());
            }
        }
    }
    if (!probes.empty())
        CHitTestIP::Instance().AddHosts(probes.c_str(), kProbeTimeoutMs, &ReportProbe);
    return 0;
}

int CDevStatusChecker::CancelDevServerStatusListen(const char* ids)
{
    XBASIC::CAutoLock guard;
    CDevStatusChecker* checker = LockInstance(guard);
    return checker != nullptr ? checker->CancelListen(ids) : kNoChecker;
}

// Removes the whole record, so its waiters get no answer message, and the stored statuses and
// query times go too. An id without a record, or named a second time, is skipped. A report that
// arrives later makes a fresh record through UpdateStatus.
int CDevStatusChecker::CancelListen(const char* ids)
{
    if (ids == nullptr)
        return -1;
    const OS::StrArray items(ids, ";");
    for (int i = 0; i < items.GetCount(); ++i) {
        auto it = m_devices.find(items.GetAt(i));
        if (it == m_devices.end())
            continue;
        // Has to come before the erase, since the id passed on is the key text inside the map
        // entry.
        ULVR_LIB::GetNetXTSServer().CancelStatusQuery(it->first.c_str());
        m_devices.erase(it);
    }
    return 0;
}

// Drops waiters without answering them. The cancel calls need the key texts, so the map is emptied
// only after them.
void CDevStatusChecker::Clear()
{
    for (auto& entry : m_devices)
        ULVR_LIB::GetNetXTSServer().CancelStatusQuery(entry.first.c_str());
    m_devices.clear();
}

// Takes in one report. Type 1 carries JSON, and the status read from it replaces the one passed
// in; type 2 carries an address and port beside the passed status; with any other type, or null
// data, only the status counts. Returns -1 for a null id or an unknown kind.
int CDevStatusChecker::UpdateStatus(const char* id, int kind, int status, void* data, int type)
{
    if (id == nullptr || !ValidKind(kind))
        return -1;
    SDevServerStatus* record = FindOrAddDevice(id);
    if (record == nullptr)
        return -2;
    // Taken before the slot is touched, as it is what the new mask is compared with at the end.
    const int before = record->ReportedMask();
    QHCloudAPI::SDevStatus* item = record->status[kind];
    if (type == 1 && data != nullptr) {
        item->ParseConnStatus(static_cast<cJSON*>(data));
        status = item->GetStatus();
    } else if (type == 2 && data != nullptr) {
        const auto* address = static_cast<const SDevAddressRecord*>(data);
        item->SetServer(address->ip, address->port);
    }
    record->inFlight[kind] = 0;
    record->inFlightDeadlineS[kind] = 0;
    item->SetStatus(status);
    XBASIC::SetStateValue("State", kKindNames[kind], item->ToString().c_str(), id, 0);
    const int remaining = record->AnswerQueries(kind, status);
    const int after = record->ReportedMask();
    // The general listener hears only of real changes, and only when no waiter is left on the
    // device. If IP alone was up (0x40) and RPS comes online, the mask becomes 0xC0 and is sent; a
    // repeated report leaves it at 0xC0 and sends nothing.
    if (remaining == 0 && after != before && m_listener.Value() != 0)
        XBASIC::SendMsg(m_listener, XMSG::NewMsg(MSG_MASK_CHANGED, after, kind, 0, nullptr, id));
    return 0;
}

int CDevStatusChecker::OnTimer()
{
    if (m_timerFlag == 0)
        return 0;
    const std::uint64_t now = OS::GetTickSeconds();
    bool waiting = false;
    for (auto& entry : m_devices)
        waiting = entry.second->ExpireQueries(now) || waiting;
    // Once nothing is left to wait for, later ticks return at once, until QueryDevStatus raises
    // the flag again.
    m_timerFlag = waiting ? 1 : 0;
    return 0;
}

int CDevStatusChecker::GetStatus(const char* id, int kind, const SLanAnswer* lan)
{
    if (!ValidKind(kind))
        return 0;
    SDevServerStatus* record = FindOrAddDevice(id);
    if (record == nullptr)
        return 0;
    QHCloudAPI::SDevStatus* item = record->status[kind];
    // A LAN answer overwrites the address slot in both directions: found sets the address and
    // online, not found empties it and sets offline. Without one, or for an id that is no serial,
    // the stored status is returned as it is.
    if (kind == KIND_IP && lan != nullptr && ULVR_LIB::IsDevSerialNumber(id)) {
        item->SetServer(lan->found ? lan->ip.c_str() : "", lan->found ? lan->port : 0);
        item->SetStatus(lan->found ? QHCloudAPI::DEV_STATUS_ONLINE : QHCloudAPI::DEV_STATUS_OFFLINE);
    }
    return item->GetStatus();
}

int CDevStatusChecker::GetOnlineMask(const char* id)
{
    const bool serial = ULVR_LIB::IsDevSerialNumber(id);
    // Looked up ahead of the checker's lock to keep the lock order; GetStatus then writes the
    // result into the address slot.
    const SLanAnswer lan = serial ? LookUpLan(id) : SLanAnswer{};
    XBASIC::CAutoLock guard;
    CDevStatusChecker* checker = LockInstance(guard);
    if (checker == nullptr || id == nullptr)
        return 0;
    int mask = 0;
    for (int k = 0; k < SDevServerStatus::kKinds; ++k) {
        const int status = checker->GetStatus(id, k, serial ? &lan : nullptr);
        // A sleeping device counts as online here, so the mark left by SetSleepStatus keeps its
        // IDR bit set.
        mask |= status == QHCloudAPI::DEV_STATUS_ONLINE || status == QHCloudAPI::DEV_STATUS_SLEEP ? (1 << k) : 0;
    }
    return mask;
}

// For a null id or an unknown kind the address comes back empty and port keeps the caller's value.
void CDevStatusChecker::GetServerAddress(std::string& address, const char* id, int& port, int kind)
{
    address.clear();
    QHCloudAPI::SDevStatus* item = GetStatusItem(id, kind);
    if (item == nullptr)
        return;
    address = item->GetServerIP();
    port = item->GetServerPort();
}

// The pointer is borrowed, with no reference added for the caller: it is good only while the lock
// is held and the record exists.
QHCloudAPI::SDevStatus* CDevStatusChecker::GetStatusItem(const char* id, int kind)
{
    if (!ValidKind(kind))
        return nullptr;
    SDevServerStatus* record = FindOrAddDevice(id);
    return record != nullptr ? record->status[kind] : nullptr;
}

// Takes every kind with a status above 0 offline and leaves the others as they are. Returns 1 when
// the device has a record, even if nothing was up, and 0 otherwise. Waiters and in-flight queries
// are not touched.
int CDevStatusChecker::ResetStatus(const char* id)
{
    if (id == nullptr)
        return 0;
    {
        // The data centre's lock first: it tells the checker of the IP slot under its own lock.
        XBASIC::CAutoLock guard;
        ULVR_LIB::CDataCenter::Instance(guard)->DelSearchedDevice(id);
    }
    XBASIC::CAutoLock guard;
    CDevStatusChecker* checker = LockInstance(guard);
    // An id the checker has no record of has nothing to reset: none is made for it.
    SDevServerStatus* record = checker != nullptr ? checker->FindDevice(id) : nullptr;
    if (record == nullptr)
        return 0;
    for (QHCloudAPI::SDevStatus* item : record->status)
        if (item->GetStatus() > 0)
            item->SetStatus(QHCloudAPI::DEV_STATUS_OFFLINE);
    return 1;
}

int CDevStatusChecker::SetSleepStatus(const char* id)
{
    // Read before the reset, which takes every online slot offline: a device that was reachable
    // through its wake-up server goes to sleep there. The read makes no record: an id without one
    // has nothing to put to sleep.
    bool wakeable = false;
    {
        XBASIC::CAutoLock guard;
        CDevStatusChecker* checker = LockInstance(guard);
        const SDevServerStatus* record = checker != nullptr ? checker->FindDevice(id) : nullptr;
        const QHCloudAPI::SDevStatus* idr = record != nullptr ? record->status[KIND_IDR] : nullptr;
        wakeable = idr != nullptr && idr->GetStatus() == QHCloudAPI::DEV_STATUS_ONLINE;
    }
    // Called with the checker's lock released, because ResetStatus goes to the data centre first
    // and taking that lock under the checker's could deadlock.
    if (ResetStatus(id) == 0)
        return 0;
    if (wakeable) {
        XBASIC::CAutoLock guard;
        CDevStatusChecker* checker = LockInstance(guard);
        // The checker is fetched anew, since the lock was free in between and it may have been
        // destroyed.
        if (QHCloudAPI::SDevStatus* idr = checker != nullptr ? checker->GetStatusItem(id, KIND_IDR) : nullptr)
            idr->SetStatus(QHCloudAPI::DEV_STATUS_SLEEP);
    }
    return 1;
}

void CDevStatusChecker::GetTPSServerAddress(const char* id, std::string& address, int& port)
{
    address.clear();
    QHCloudAPI::SDevStatus* item = GetStatusItem(id, KIND_TPS);
    if (item == nullptr)
        return;
    address = item->GetServerIP();
    port = item->GetServerPort();
    // Address and port fall back separately, so a known address with port 0 keeps the address and
    // gets only the default port.
    if (address.empty())
        address = kTPSAccessHost;
    if (port <= 0)
        port = kTPSAccessPort;
}

int CDevStatusChecker::GetRPSDevicePort(const char* id)
{
    QHCloudAPI::SDevStatus* item = GetStatusItem(id, KIND_RPS);
    if (item == nullptr)
        return -1;
    // The port exists only in the RPS form of the status, so a slot of another form is logged and
    // answered with -1, the same as a null id.
    auto* rps = dynamic_cast<QHCloudAPI::SDevRPSStatus*>(item);
    if (rps == nullptr) {
        XB_Log(kDevStatusCheckerLogSource, __LINE__, 6, kDevStatusCheckerLogTag, "", "", "GetRPSDevicePort",
               "dynamic_cast<SDevRPSStatus*> ERROR");
        return -1;
    }
    return rps->GetDevicePort();
}

namespace {

const QHCloudAPI::SDevDSSStatus* DSSOf(CDevStatusChecker& checker, const char* id)
{
    // A null item stays null through the cast, so a null id and a slot of another form look alike
    // to the four methods below: -1 for the stream status, 0 for the levels.
    return dynamic_cast<const QHCloudAPI::SDevDSSStatus*>(checker.GetStatusItem(id, CDevStatusChecker::KIND_DSS));
}

}  // namespace

int CDevStatusChecker::GetDSSStreamStatus(const char* id, int channel, int stream)
{
    const QHCloudAPI::SDevDSSStatus* dss = DSSOf(*this, id);
    return dss != nullptr ? dss->GetChannelStreamStatus(channel, stream) : -1;
}

int CDevStatusChecker::GetDSSStreamLevels(const char* id, int channel)
{
    const QHCloudAPI::SDevDSSStatus* dss = DSSOf(*this, id);
    return dss != nullptr ? dss->GetChannelLevels(channel) : 0;
}

int CDevStatusChecker::GetDSSStreamLevel(const char* id, int channel, int n)
{
    const QHCloudAPI::SDevDSSStatus* dss = DSSOf(*this, id);
    return dss != nullptr ? dss->GetChannelLevel(channel, n) : 0;
}

int CDevStatusChecker::GetDSSLevelStream(const char* id, int channel, int n)
{
    const QHCloudAPI::SDevDSSStatus* dss = DSSOf(*this, id);
    return dss != nullptr ? dss->GetLevelStream(channel, n) : 0;
}

// The time is in seconds of OS::GetTickSeconds, as QueryDevStatus stored it when it last asked
// this kind. A null id or unknown kind gives 0.
std::uint64_t CDevStatusChecker::GetLastQueryTime(const char* id, int kind)
{
    if (!ValidKind(kind))
        return 0;
    SDevServerStatus* record = FindOrAddDevice(id);
    return record != nullptr ? record->lastQueryS[kind] : 0;
}

void CDevStatusChecker::DumpStatus(const char* id)
{
    SDevServerStatus* record = FindOrAddDevice(id);
    if (record == nullptr)
        return;
    enum class Form { nat, plain, dss, server };
    // The order is that of the printed lines, not of the kind numbers, so each row names its kind;
    // the form picks which fields are printed.
    static constexpr struct {
        int kind;
        const char* label;
        Form form;
    } kSlots[] = {
        {KIND_P2P_V0, "P2P_V0", Form::nat},   {KIND_P2P, "P2P", Form::nat},       {KIND_QHSDK, "QHSDK", Form::nat},
        {KIND_TPS_V0, "TPS_V0", Form::plain}, {KIND_TPS, "TPS", Form::plain},     {KIND_DSS, "DSS", Form::dss},
        {KIND_CSS, "CSS", Form::plain},       {KIND_IP, "IP", Form::server},      {KIND_RPS, "RPS", Form::server},
        {KIND_IDR, "IDR", Form::server},      {KIND_WEBRTC, "RTC", Form::server}, {KIND_XTS, "XTS", Form::nat},
        {KIND_XTC, "XTC", Form::nat},
    };
    // Ids, addresses and stream texts come from reports and callers: escaped, never raw.
    std::string text = "\r\n---------Status[" + ULVR_LIB::CleanLogText(id) + "]---------\r\n";
    // Holds one line at a time, and snprintf cuts a longer one, so a long stream text can lose its
    // closing bracket and line end.
    char line[512];
    for (const auto& slot : kSlots) {
        const QHCloudAPI::SDevStatus* item = record->status[slot.kind];
        const std::string address = ULVR_LIB::CleanLogText(item->GetServerIP());
        switch (slot.form) {
        case Form::nat:
            std::snprintf(line, sizeof line, "%s[%d][Server/Port:%s:%d][Type:%d][DevInfo:%d]\r\n", slot.label,
                          item->GetStatus(), address.c_str(), item->GetServerPort(), item->GetNatType(),
                          item->GetDevInfo());
            break;
        case Form::plain:
            std::snprintf(line, sizeof line, "%s[%d]\r\n", slot.label, item->GetStatus());
            break;
        case Form::dss: {
            const auto* dss = dynamic_cast<const QHCloudAPI::SDevDSSStatus*>(item);
            std::snprintf(line, sizeof line, "DSS[%d][Channel:%s]\r\n", item->GetStatus(),
                          ULVR_LIB::CleanLogText(dss != nullptr ? dss->GetStreamStatusText() : "").c_str());
            break;
        }
        case Form::server:
            std::snprintf(line, sizeof line, "%s[%d] [Server/Port: %s/%d]\r\n", slot.label, item->GetStatus(),
                          address.c_str(), item->GetServerPort());
            break;
        }
        text += line;
    }
    text += "-------------------------------------\r\n";
    // The text goes in as an argument and not as the format, so a percent sign in an id or address
    // is printed and not interpreted.
    XB_Log(kDevStatusCheckerLogSource, __LINE__, 3, kDevStatusCheckerLogTag, "", "", "DumpStatus", "%s", text.c_str());
}
