// The LAN device search: broadcasts the NETIP search request to UDP port 34569, collects the
// devices' replies until no new device has answered for the wait time (or a filtered search has
// its devices) and turns each reply into one ULVR_DevSearchInfo record. The replies of the last search
// that asked the network are kept by "serial_MAC" key, the last unfiltered search's records for
// 1,000 ms. A search lasts at most twice its wait, keeps at most 4,096 devices and checks at most 4
// reply addresses by TCP, however many answers arrive: the network is anyone's.
//
// Threads: a search blocks its caller's thread and holds the process-wide search lock to its
// end, so searches of several threads run one after the other. The caller's list and reply map
// are the caller's and are not locked.
#pragma once

#include "include/UlvarSDK.h"
#include "base/KeyValue.h"
#include "strings/SZString.h"

#include <cstdint>
#include <vector>

namespace ULVR_LIB {

using DevSearchList = std::vector<ULVR_DevSearchInfo>;

class CDevSearcher {
public:
    virtual ~CDevSearcher() = default;

    // SearchBySN without a serial, count 1, wait 4,000 ms.
    static int SearchAll(DevSearchList& list, int longestMs = 0);
    // SearchDevices with a reply map of its own and no MAC filter.
    static int SearchBySN(DevSearchList& list, const char* serial, int count, int waitMs, int longestMs = 0);
    // Appends each accepted device to list (and its reply text to replies under "serial_MAC");
    // the size of list, 0 when the receiving socket cannot be made or bound, -1 when it cannot be
    // made non-blocking. The MAC and serial filters (null or "" for none) compare exactly; a
    // filtered search ends after count matches or once waitMs have passed. A wait strictly between
    // 2,000 and 10,000 ms is kept, any other is 4,000 ms; the search ends once no new device has
    // answered for the wait, and at the latest after twice the wait, or after longestMs when that
    // is positive and shorter.
    static int SearchDevices(DevSearchList& list, XBASIC::CKeyValue& replies, const char* mac, const char* serial,
                             int count, int waitMs, int longestMs = 0);
};

// SearchDevices into a list of its own; the reply texts come back in replies.
int SearchDevicesToKeyValue(XBASIC::CKeyValue& replies, const char* mac, const char* serial, int count, int waitMs);
// From the replies of the last search that asked the network: with both texts the reply under "serial_MAC"
// into out (1, or 0 when none); with one of them every reply whose key starts with "serial_" or
// ends with "_MAC" appended to out (their number); with neither 0.
int GetSearchedDevJson(const char* serial, const char* mac, OS::SZString& out);
// Fills a zeroed record from a reply body (NUL-terminated; the length is not read). The quirk
// `"DeviceType" : 00,` is mended in the caller's text first. 1, or 0 when the body is no JSON.
int ParseDevSearchReply(char* body, int length, ULVR_DevSearchInfo& record);
// An address text as devices write it: dotted (the four bytes in order) or a number (hex with
// 0x, else decimal) taken as the address in memory order. 0 for null or unreadable text.
std::uint32_t IPStrToInt(const char* text);

}  // namespace ULVR_LIB
