// A device's network settings changed without a login: the settings record broadcast as NETIP
// 1532 on UDP 34569 with a sequence number of its own, and the wait for the answer (1533) of the
// device the record names by its MAC.
// The request text and the answer reader are pure; ModifyDevNetCommon blocks its caller. Any
// thread.
#pragma once

#include "include/UlvarSDK.h"

#include <cstdint>
#include <string>

namespace ULVR_LIB {

constexpr int kNetCommonPort = 34569;
constexpr int kNetCommonRequestId = 1532;
constexpr int kNetCommonAnswerId = 1533;

// The settings as the device reads them: a formatted JSON object with the record's members in the
// device's order; empty when it cannot be made. The text holds the password: wipe it after use.
std::string NetCommonRequestText(const ULVR_DevNetCommonParam& param);

enum class ENetCommonAnswer {
    Other,  // not the answer of the device asked (another id, another device, too short)
    Unreadable,  // an answer whose body is no JSON
    Answer,  // the device's answer; ret holds its "Ret" (0 when it has none)
};

// Reads one datagram of length bytes: the answer of the device that param's MAC or DvrMac names to
// the request of this sequence number (an answer that echoes none counts too).
ENetCommonAnswer ReadNetCommonAnswer(const char* data, int length, const ULVR_DevNetCommonParam& param,
                                     std::uint32_t sequence, int& ret);

// Broadcasts the settings and waits up to waitMs for the named device's answer: the answer's
// length when it says "Ret" 100; 0 for a size other than the record's, a null record, a socket
// failure, another "Ret" or a wait of 0 or less; -1 when no answer came in time or the request
// could not be made.
int ModifyDevNetCommon(const ULVR_DevNetCommonParam* param, int size, int waitMs);

}  // namespace ULVR_LIB
