#include "device/DevSearcher.h"

#include "base/Lock.h"
#include "base/OSUtils.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "json/UlvJson.h"
#include "net/SKTConnect.h"
#include "net/UlvarLib.h"
#include "net/XTCP.h"

#include "platform/sys/clock.h"
#include "platform/sys/sockets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

namespace ULVR_LIB {

namespace {

constexpr int kSearchPort = 34569;
constexpr std::uint16_t kReplyId = 1531;
constexpr int kHeaderBytes = 20;
constexpr int kIdOffset = 14;
// A longer datagram is lost, as a receive into a buffer of this size would lose it.
constexpr int kDatagramBytes = 1400;
constexpr int kDefaultWaitMs = 4000;
constexpr int kShortestWaitMs = 2000;
constexpr int kLongestWaitMs = 10000;
constexpr std::uint64_t kCacheMs = 1000;
constexpr std::uint64_t kRepeatMs = 1000;
constexpr int kProbeMs = 1500;
// What a search spends on outside input is bounded: it lasts at most twice its wait however many
// new devices keep answering, tries at most this many address checks (each a TCP connect to where
// a datagram claimed to come from), and keeps at most this many devices.
constexpr int kLongestSearchWaits = 2;
constexpr int kMostProbes = 4;
constexpr std::size_t kMostDevices = 4096;
constexpr int kReceiveTimeoutMs = 1000;
constexpr int kIdleWaitMs = 50;
constexpr int kKeyBytes = 128;
constexpr int kLogLevelTrace = 3;
constexpr int kLogLevelError = 6;

// The search request: a bare NETIP header, 0xFF first, message id 1530 (little-endian) in bytes
// 14 and 15, no body.
const char kRequest[kHeaderBytes] = {'\xFF', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xFA', '\x05', 0, 0, 0, 0};
// Some devices write a number with a leading zero, which is no JSON.
const char kLeadingZeroQuirk[] = "\"DeviceType\" : 00,";
constexpr std::size_t kQuirkFirstZero = 15;

// Filter modes: bit 0 the serial, bit 1 the MAC.
enum FilterMode { kAll = 0, kBySerial = 1, kByMac = 2 };

// Lives from the first search to process exit; searches and GetSearchedDevJson hold its lock.
struct SearchState {
    XBASIC::CLock lock;
    // The last unfiltered search: its records in arrival order, their replies, and its end.
    DevSearchList full;
    XBASIC::CKeyValue fullReplies;
    std::uint64_t fullEndMs = 0;
    // Every reply the last search that asked the network accepted; emptied when the next one starts,
    // so that floods of replies over many searches are not kept for ever.
    XBASIC::CKeyValue allReplies;
};

SearchState& State()
{
    static auto* state = new SearchState;
    return *state;
}

std::string KeyOf(const ULVR_DevSearchInfo& record)
{
    char key[kKeyBytes];
    std::snprintf(key, sizeof key, "%s_%s", record.szSN, record.szMAC);
    return key;
}

bool Matches(const ULVR_DevSearchInfo& record, int mode, const char* serial, const char* mac)
{
    const bool serialOk = (mode & kBySerial) == 0 || std::strcmp(record.szSN, serial) == 0;
    const bool macOk = (mode & kByMac) == 0 || std::strcmp(record.szMAC, mac) == 0;
    return serialOk && macOk;
}

template <std::size_t N>
void CopyText(char (&field)[N], const OS::SZString& text)
{
    std::snprintf(field, N, "%s", text.c_str());
}

std::string Dotted(std::uint32_t networkAddress)
{
    char text[64] = {};
    sys::address_to_text(sys::family_ipv4, &networkAddress, text, sizeof text);
    return text;
}

// One number the way "%d" or "%x" would read it: leading blanks, a sign, digits, anything after
// ignored. False when no digit is there.
bool ReadNumber(const char* text, int base, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, base);
    return end != text;
}

// The address check of a reply from another address than the one it reports: a TCP connect to
// the reply's source at the port the reply declared, and to nothing else, tells whether the
// device is reachable there. The record then names the source. probesLeft counts down the checks
// a search may still make (a datagram's source is anyone's word); a check never outlasts the
// search (remainingMs).
void CheckAddress(ULVR_DevSearchInfo& record, const sockaddr_in& from, int& probesLeft, std::uint64_t remainingMs)
{
    if (record.uHostIP == from.sin_addr.s_addr)
        return;
    const std::string sendIP = Dotted(from.sin_addr.s_addr);
    const std::string cfgIP = Dotted(record.uHostIP);
    int usedCfgIP = 1;
    if (record.nTCPPort > 0 && record.nTCPPort <= 0xFFFF && probesLeft > 0 && remainingMs > 0) {
        --probesLeft;
        const int limit = remainingMs < static_cast<std::uint64_t>(kProbeMs) ? static_cast<int>(remainingMs) : kProbeMs;
        XSOCKET probe = SKT_ConnectHost(sendIP.c_str(), record.nTCPPort, limit, 1, XINVALID_SOCKET);
        if (probe >= 0) {
            record.uHostIP = from.sin_addr.s_addr;
            usedCfgIP = 0;
            SKT_CloseSocket(probe);
        }
    }
    XB_Log(__FILE__, __LINE__, kLogLevelError, XBASIC::GetLogTag(), "", "", "",
           "Waning Search IP is not equal to CFG IP___SendIP:%s___CfgIP:%s__UsedCfgIP:%d!\r\n", sendIP.c_str(),
           cfgIP.c_str(), usedCfgIP);
}

// The search socket: UDP on port 34569 of every local address, non-blocking. -1 and the result of
// the search when it cannot be had.
XSOCKET OpenSearchSocket(int& failure)
{
    XSOCKET s = sys::open_socket(sys::family_ipv4, sys::datagram_socket);
    if (s == XINVALID_SOCKET) {
        XB_Log(__FILE__, __LINE__, kLogLevelTrace, XBASIC::GetLogTag(), "", "", "",
               "CDeviceV2::SearchDevices:Server_socket error=%d", sys::last_error());
        failure = 0;
        return XINVALID_SOCKET;
    }
    sys::set_reuse_address(s);
    sys::set_receive_timeout(s, kReceiveTimeoutMs);
    sockaddr_in any{};
    any.sin_family = sys::family_ipv4;
    any.sin_port = sys::to_network16(kSearchPort);
    if (sys::bind_socket(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        const int error = sys::last_error();
        sys::close_socket(s);
        XB_Log(__FILE__, __LINE__, kLogLevelTrace, XBASIC::GetLogTag(), "", "", "",
               "CDeviceV2::SearchDevices:bind error=%d,strerror=%s\r\n", error, std::strerror(error));
        failure = 0;
        return XINVALID_SOCKET;
    }
    if (sys::set_nonblocking(s, true) != 0) {
        sys::close_socket(s);
        failure = -1;
        return XINVALID_SOCKET;
    }
    return s;
}

}  // namespace

int CDevSearcher::SearchAll(DevSearchList& list, int longestMs)
{
    return SearchBySN(list, nullptr, 1, kDefaultWaitMs, longestMs);
}

int CDevSearcher::SearchBySN(DevSearchList& list, const char* serial, int count, int waitMs, int longestMs)
{
    XBASIC::CKeyValue replies;
    return SearchDevices(list, replies, "", serial, count, waitMs, longestMs);
}

int CDevSearcher::SearchDevices(DevSearchList& list, XBASIC::CKeyValue& replies, const char* mac, const char* serial,
                                int count, int waitMs, int longestMs)
{
    SearchState& state = State();
    XBASIC::CAutoLock hold(&state.lock);
    const int mode =
        (serial != nullptr && serial[0] != '\0' ? kBySerial : 0) | (mac != nullptr && mac[0] != '\0' ? kByMac : 0);

    const std::uint64_t start = OS::GetTickMs();
    if (state.fullEndMs != 0 && start - state.fullEndMs < kCacheMs) {
        for (const ULVR_DevSearchInfo& record : state.full) {
            if (mode != kAll && list.size() >= static_cast<std::size_t>(count))
                break;
            if (!Matches(record, mode, serial, mac))
                continue;
            list.push_back(record);
            const std::string key = KeyOf(record);
            const char* text = state.fullReplies.GetValue(key.c_str(), "");
            if (text[0] != '\0')
                replies.SetValue(key.c_str(), text);
        }
        return static_cast<int>(list.size());
    }
    // What the last searches kept goes now: the cache is past its time, and the replies of earlier
    // searches are no longer this one's.
    state.full.clear();
    state.full.shrink_to_fit();
    state.fullReplies.Clear();
    state.fullEndMs = 0;
    state.allReplies.Clear();
    const int wait = waitMs > kShortestWaitMs && waitMs < kLongestWaitMs ? waitMs : kDefaultWaitMs;
    const std::uint64_t deadline = start + static_cast<std::uint64_t>(waitMs > 0 ? waitMs : 0);
    const int longest =
        longestMs > 0 && longestMs < wait * kLongestSearchWaits ? longestMs : wait * kLongestSearchWaits;
    const std::uint64_t end = start + static_cast<std::uint64_t>(longest);
    int probesLeft = kMostProbes;

    int failure = 0;
    XSOCKET s = OpenSearchSocket(failure);
    if (s == XINVALID_SOCKET)
        return failure;

    // The MACs in the list, so that telling a repeated reply from a new device costs the same for
    // the 4,000th device as for the first.
    std::unordered_set<std::string> listed;
    for (const ULVR_DevSearchInfo& record : list)
        listed.insert(record.szMAC);
    std::uint64_t lastActivity = start;
    std::uint64_t lastSend = 0;
    char datagram[kDatagramBytes + 2];
    for (;;) {
        const std::uint64_t now = OS::GetTickMs();
        if (now >= lastActivity + static_cast<std::uint64_t>(wait) || now >= end)
            break;
        if (now > lastSend + kRepeatMs) {
            ULVAR_BroadcastUDP(kSearchPort, kRequest, kHeaderBytes, "255.255.255.255", 0);
            lastSend = now;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const long n =
            sys::receive_bytes_from(s, datagram, kDatagramBytes + 1, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= kHeaderBytes || n > kDatagramBytes) {
            if (mode != kAll && now > deadline)
                break;
            // Sleep until a datagram comes rather than a fixed tick, which on a busy machine turns
            // into a long wait per datagram; never beyond the next repeat, so the ends above are
            // looked at in time (also when a test moves the tick clock on).
            sys::wait_readable(s, kIdleWaitMs);
            continue;
        }
        if (OS::ReadLE16(datagram + kIdOffset) != kReplyId)
            continue;
        datagram[n] = '\0';
        char* body = datagram + kHeaderBytes;
        ULVR_DevSearchInfo record{};
        ParseDevSearchReply(body, static_cast<int>(n) - kHeaderBytes, record);
        if (record.szSN[0] == '\0' || list.size() >= kMostDevices || listed.count(record.szMAC) != 0)
            continue;
        const std::uint64_t checked = OS::GetTickMs();
        CheckAddress(record, from, probesLeft, checked < end ? end - checked : 0);
        lastActivity = OS::GetTickMs();
        const std::string key = KeyOf(record);
        if (mode == kAll) {
            list.push_back(record);
            listed.insert(record.szMAC);
            replies.SetValue(key.c_str(), body);
            state.allReplies.SetValue(key.c_str(), body);
            state.full.push_back(record);
            state.fullReplies.SetValue(key.c_str(), body);
            continue;
        }
        if (Matches(record, mode, serial, mac)) {
            list.push_back(record);
            listed.insert(record.szMAC);
            replies.SetValue(key.c_str(), body);
            state.allReplies.SetValue(key.c_str(), body);
        }
        if (list.size() >= static_cast<std::size_t>(count))
            break;
    }
    if (mode == kAll)
        state.fullEndMs = OS::GetTickMs();
    sys::close_socket(s);
    return static_cast<int>(list.size());
}

int SearchDevicesToKeyValue(XBASIC::CKeyValue& replies, const char* mac, const char* serial, int count, int waitMs)
{
    DevSearchList list;
    return CDevSearcher::SearchDevices(list, replies, mac, serial, count, waitMs);
}

int GetSearchedDevJson(const char* serial, const char* mac, OS::SZString& out)
{
    const bool bySerial = serial != nullptr && serial[0] != '\0';
    const bool byMac = mac != nullptr && mac[0] != '\0';
    if (!bySerial && !byMac)
        return 0;
    SearchState& state = State();
    XBASIC::CAutoLock hold(&state.lock);
    if (bySerial && byMac) {
        char key[kKeyBytes];
        std::snprintf(key, sizeof key, "%s_%s", serial, mac);
        const char* text = state.allReplies.GetValue(key, "");
        if (text[0] == '\0')
            return 0;
        out = text;
        return 1;
    }
    const std::string prefix = bySerial ? std::string(serial) + "_" : std::string();
    const std::string suffix = byMac ? "_" + std::string(mac) : std::string();
    int found = 0;
    state.allReplies.ForEach([&](const std::string& key, const std::string& value) {
        const bool hit = bySerial
            ? key.compare(0, prefix.size(), prefix) == 0
            : (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0);
        if (!hit)
            return;
        out.append(value.c_str());
        ++found;
    });
    return found;
}

int ParseDevSearchReply(char* body, int, ULVR_DevSearchInfo& record)
{
    if (body == nullptr)
        return 0;
    if (char* quirk = std::strstr(body, kLeadingZeroQuirk))
        quirk[kQuirkFirstZero] = ' ';
    XBASIC::CUlvJson document;
    if (document.Parse(body) != 0)
        return 0;
    cJSON* common = XBASIC::CUlvJson::GetObjectItem(document.GetJson(nullptr), "NetWork.NetCommon");
    using XBASIC::CUlvJson;
    record.nChannelNum = CUlvJson::GetValueToInt(common, "ChannelNum", 0);
    record.nDeviceType = CUlvJson::GetValueToInt(common, "DeviceType", 0);
    record.nSSLPort = CUlvJson::GetValueToInt(common, "SSLPort", 0);
    record.nTCPMaxConn = CUlvJson::GetValueToInt(common, "TCPMaxConn", 0);
    record.nHttpPort = CUlvJson::GetValueToInt(common, "HttpPort", 0);
    record.nTCPPort = CUlvJson::GetValueToInt(common, "TCPPort", 0);
    record.nUDPPort = CUlvJson::GetValueToInt(common, "UDPPort", 0);
    record.bUseHSDownLoad = CUlvJson::GetValueToInt(common, "UseHSDownLoad", 0) != 0 ? 1 : 0;
    record.nMaxBps = CUlvJson::GetValueToInt(common, "MaxBps", 0);
    record.uGateWay = IPStrToInt(CUlvJson::GetValueToStr(common, "GateWay", "").c_str());
    record.uHostIP = IPStrToInt(CUlvJson::GetValueToStr(common, "HostIP", "").c_str());
    record.uSubmask = IPStrToInt(CUlvJson::GetValueToStr(common, "Submask", "").c_str());
    CopyText(record.szHostName, CUlvJson::GetValueToStr(common, "HostName", ""));
    CopyText(record.szMonMode, CUlvJson::GetValueToStr(common, "MonMode", ""));
    CopyText(record.szSN, CUlvJson::GetValueToStr(common, "SN", ""));
    CopyText(record.szMAC, CUlvJson::GetValueToStr(common, "MAC", ""));
    return 1;
}

std::uint32_t IPStrToInt(const char* text)
{
    if (text == nullptr)
        return 0;
    int dots = 0;
    for (const char* p = text; *p != '\0'; ++p)
        dots += *p == '.' ? 1 : 0;
    if (dots == 3) {
        unsigned char bytes[4];
        const char* part = text;
        for (unsigned char& byte : bytes) {
            long value = 0;
            if (!ReadNumber(part, 10, value))
                return 0;
            byte = static_cast<unsigned char>(value & 0xFF);
            part = std::strchr(part, '.');
            // After the fourth number nothing more is read.
            part = part != nullptr ? part + 1 : "";
        }
        std::uint32_t address;
        std::memcpy(&address, bytes, sizeof address);
        return address;
    }
    long value = 0;
    if (std::strncmp(text, "0x", 2) == 0 || std::strncmp(text, "0X", 2) == 0) {
        if (!ReadNumber(text + 2, 16, value))
            return 0;
    } else if (!ReadNumber(text, 10, value)) {
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace ULVR_LIB
