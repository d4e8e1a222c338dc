/*
 * Turns JSON status reports about a device into status objects that hold an address, ports and a
 * status value. A caller creates the object with NewStatusOfKind and then parses either a
 * top-level reply or a connection report; both paths meet in ReadCommon and differ in the path
 * prefix and the status vocabulary. ReadCommon fills the shared fields first and then calls the
 * virtual ReadKindFields, where the DSS, RPS and IDR kinds add their own fields or refine the
 * status. The getters and ToString work on what the last parse left, so parsing has to come first.
 */
#include "device/QHCloud.h"

#include "base/XLog.h"
#include "device/CleanLogText.h"
#include "json/UlvJson.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace QHCloudAPI {

namespace {

constexpr const char* kQHCloudLogSource = "Server/UlvarSDK/XDevState/QHCloud";
constexpr const char* kQHCloudLogTag = "SDK_LOG";
// Joined directly with a key to make a path such as "conn_params/ServerIP", so the slash at the
// end is needed.
constexpr const char* kConnPrefix = "conn_params/";
// Report texts come from outside: at most this much of one reaches the log, escaped.
constexpr std::size_t kLogTextMax = 1024;

struct SKindName {
    const char* name;
    int kind;
};

// Number 9 has no name here, although NewStatusOfKind accepts it.
constexpr SKindName kKindNames[] = {
    {"P2P", 0}, {"TPS_V0", 1}, {"TPS", 2}, {"DSS", 3},    {"CSS", 4},  {"P2P_V0", 5},
    {"IP", 6},  {"RPS", 7},    {"IDR", 8}, {"QHSDK", 10}, {"XTS", 11}, {"XTC", 12},
};

struct SStatusWord {
    const char* word;
    int status;
};

constexpr SStatusWord kStatusWords[] = {
    {"offline", DEV_STATUS_OFFLINE}, {"online", DEV_STATUS_ONLINE},        {"notallowed", DEV_STATUS_NOT_ALLOWED},
    {"sleep", DEV_STATUS_SLEEP},     {"nosupport", DEV_STATUS_NO_SUPPORT},
};

// Tried in this order: "Online" is found inside "NotOnline" first.
constexpr SStatusWord kStatusTexts[] = {
    {"Online", DEV_STATUS_ONLINE}, {"Offline", DEV_STATUS_OFFLINE}, {"NotAllowed", DEV_STATUS_NOT_ALLOWED}};

// The object as one escaped line for the log.
std::string ObjectForLog(cJSON* object)
{
    char* text = object != nullptr ? cJSON_PrintUnformatted(object) : nullptr;
    std::string clean = ULVR_LIB::CleanLogText(text != nullptr ? text : "", kLogTextMax);
    // The printed text belongs to cJSON's allocator and is released with its function; null is
    // harmless here.
    cJSON_free(text);
    return clean;
}

// The set bits among 9 down to 1 of the mask, highest first: entry n, or -1.
int NthLevel(int mask, int n)
{
    if (n < 0)
        return -1;
    for (int bit = 9; bit >= 1; --bit) {
        if ((mask & (1 << bit)) == 0)
            continue;
        if (n == 0)
            return bit;
        --n;
    }
    return -1;
}

}  // namespace

int GetServerKind(const char* name)
{
    if (name != nullptr)
        for (const SKindName& entry : kKindNames)
            if (strcasecmp(entry.name, name) == 0)
                return entry.kind;
    return 13;
}

int ParseStatusWord(const char* text)
{
    if (text != nullptr)
        for (const SStatusWord& entry : kStatusWords)
            if (strcasecmp(entry.word, text) == 0)
                return entry.status;
    return DEV_STATUS_UNKNOWN;
}

int ParseStatusText(const char* text)
{
    if (text == nullptr)
        return DEV_STATUS_UNKNOWN;
    for (const SStatusWord& entry : kStatusTexts)
        if (strcasestr(text, entry.word) != nullptr)
            return entry.status;
    // Text without a known word counts as offline, whereas null above means that nothing is known.
    return DEV_STATUS_OFFLINE;
}

int SDevStatus::ReadInt(cJSON* object, const char* prefix, const char* key, int def)
{
    const std::string path = std::string(prefix) + key;
    return XBASIC::CUlvJson::GetIntOfObjs(object, path.c_str(), def);
}

OS::SZString SDevStatus::ReadStr(cJSON* object, const char* prefix, const char* key)
{
    const std::string path = std::string(prefix) + key;
    return XBASIC::CUlvJson::GetStrOfObjs(object, path.c_str(), "");
}

// The status is set before the kind's fields because the RPS and IDR readers branch on it. Moving
// ReadKindFields up would make them act on the status of an earlier parse.
void SDevStatus::ReadCommon(cJSON* object, const char* prefix, bool conn)
{
    if (conn) {
        m_status = ParseStatusWord(XBASIC::CUlvJson::GetStrOfObjs(object, "status", "").c_str());
    } else {
        // The exact case matters: a member spelled "status" belongs to the other report form and
        // is not taken here.
        cJSON* status = cJSON_GetObjectItemCaseSensitive(object, "Status");
        m_status =
            status != nullptr ? ParseStatusText(XBASIC::CUlvJson::ToString(status, "").c_str()) : DEV_STATUS_OFFLINE;
    }
    m_serverIP = ReadStr(object, prefix, "ServerIP");
    m_serverPort = ReadInt(object, prefix, "ServerPort", 0);
    m_natType = ReadInt(object, prefix, "NatType", 0);
    m_devInfo = ReadInt(object, prefix, "DevInfo", 0);
    ReadKindFields(object, prefix, conn);
}

int SDevStatus::ParseStatus(cJSON* object)
{
    ReadCommon(object, "", false);
    return 0;
}

int SDevStatus::ParseConnStatus(cJSON* object)
{
    ReadCommon(object, kConnPrefix, true);
    return 0;
}

void SDevStatus::ReadKindFields(cJSON*, const char*, bool) { }

void SDevStatus::SetServer(const char* address, int port)
{
    m_serverIP = address != nullptr ? address : "";
    m_serverPort = port;
}

// The limit includes the terminating zero and must be at least 1, or the size arithmetic below
// would wrap.
OS::SZString SDevStatus::OnlineText(const char* extra, int limit) const
{
    std::string text(static_cast<std::size_t>(limit), '\0');
    const int n = std::snprintf(&text[0], text.size(), "Online[%s:%d]%s", m_serverIP.c_str(), m_serverPort, extra);
    // snprintf returns the length that the full text would have had. With limit 128 and a full
    // length of 200 the result is cut to 127 characters.
    text.resize(n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), text.size() - 1));
    return OS::SZString(text.c_str());
}

OS::SZString SDevStatus::ToString() const
{
    switch (m_status) {
    case DEV_STATUS_ONLINE:
        return OnlineText("", 128);
    case DEV_STATUS_OFFLINE:
        return "Offline";
    case DEV_STATUS_SLEEP:
        return "Sleep";
    case DEV_STATUS_NO_SUPPORT:
        return "NoSupport";
    case DEV_STATUS_NOT_ALLOWED:
        return "NotAllowed";
    default:
        return "Unkown";
    }
}

// Each channel has two items in the stream text. "1:0:2:2" has four items, so two channels; the
// two "2" items make one channel asleep and leave one online.
void SDevDSSStatus::ReadKindFields(cJSON* object, const char* prefix, bool)
{
    m_streamStatus = ReadStr(object, prefix, "StreamStatus");
    const OS::StrArray items(m_streamStatus.c_str(), ":");
    m_channels = items.GetCount() / 2;
    int asleep = 0;
    for (int i = 0; i < items.GetCount(); ++i)
        asleep += std::strcmp(items.GetAt(i), "2") == 0 ? 1 : 0;
    // Two sleeping items make up one channel, so a single "2" in the whole text does not lower the
    // count.
    m_onlineChannels = asleep == 0 ? m_channels : m_channels - asleep / 2;
    m_streamLevel = ReadStr(object, prefix, "StreamLevel");
    if (m_streamLevel.c_str()[0] != '\0')
        m_levels.Split(m_streamLevel.c_str(), ":");
}

OS::SZString SDevDSSStatus::ToString() const
{
    switch (m_status) {
    case DEV_STATUS_ONLINE: {
        const std::string extra =
            std::string("[ChnState:") + m_streamStatus.c_str() + "][Level:" + m_streamLevel.c_str() + "]";
        return OnlineText(extra.c_str(), 256);
    }
    case DEV_STATUS_OFFLINE:
        return "Offline";
    default:
        return "Unkown";
    }
}

int SDevDSSStatus::GetChannelStreamStatus(int channel, int stream) const
{
    // The channel check also keeps the index below inside the list: the highest one, 2 *
    // m_channels - 1, is below the item count.
    if (channel < 0 || channel >= m_channels || (stream != 0 && stream != 1))
        return -1;
    const OS::StrArray items(m_streamStatus.c_str(), ":");
    const long value = std::strtol(items.GetAt(2 * channel + stream), nullptr, 10);
    // The value is limited while still a long, because narrowing a huge number directly could turn
    // it into an unrelated one.
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// Turns one entry of the level text into a bit mask: for entry 3, the item "3_4_2" sets bits 4 and
// 2 and gives 20.
int SDevDSSStatus::LevelMask(int entry) const
{
    // The underscore belongs to the prefix, so entry 1 does not match an item that starts with
    // "12_".
    const std::string prefix = std::to_string(entry) + "_";
    for (int i = 0; i < m_levels.GetCount(); ++i) {
        const char* item = m_levels.GetAt(i);
        if (std::strncmp(item, prefix.c_str(), prefix.size()) != 0)
            continue;
        int mask = 0;
        const OS::StrArray pieces(item + prefix.size(), "_");
        for (int p = 0; p < pieces.GetCount(); ++p)
            mask |=
                static_cast<int>(1u << (static_cast<unsigned long>(std::strtol(pieces.GetAt(p), nullptr, 10)) % 32u));
        return mask;
    }
    return 0;
}

int SDevDSSStatus::GetChannelLevels(int channel) const
{
    return LevelMask(2 * channel) | LevelMask(2 * channel + 1);
}

// If stream 0 has too few levels, n is counted again from the top of the combined mask. With level
// 4 on stream 0 and level 2 on stream 1, n = 0 gives 4 and n = 1 gives 2.
int SDevDSSStatus::GetChannelLevel(int channel, int n) const
{
    const int first = NthLevel(LevelMask(2 * channel), n);
    return first >= 0 ? first : NthLevel(GetChannelLevels(channel), n);
}

// Makes the same two lookups in the same order as GetChannelLevel, so that the stream fits the
// level returned there; change both together.
int SDevDSSStatus::GetLevelStream(int channel, int n) const
{
    if (NthLevel(LevelMask(2 * channel), n) >= 0)
        return 0;
    return NthLevel(GetChannelLevels(channel), n) >= 0 ? 1 : -1;
}

void SDevRPSStatus::ReadKindFields(cJSON* object, const char* prefix, bool)
{
    XB_Log(kQHCloudLogSource, __LINE__, 3, kQHCloudLogTag, "", "", "SDevRPSStatus",
           "\r\n---------SDevRPSStatus---------\r\n%s\r\n------------------\r\n", ObjectForLog(object).c_str());
    // Cleared first, so a device that is no longer online does not keep the port of an earlier
    // report.
    m_devicePort = 0;
    if (m_status != DEV_STATUS_ONLINE)
        return;
    m_serverIP = ReadStr(object, prefix, "ServerIP");
    // Read a second time because the default differs: ReadCommon leaves 0 for an absent port, an
    // online relay gets its standard port.
    m_serverPort = ReadInt(object, prefix, "ServerPort", kDefaultServerPort);
    m_devicePort = ReadInt(object, prefix, "DevicePort", kDefaultDevicePort);
}

OS::SZString SDevRPSStatus::ToString() const
{
    switch (m_status) {
    case DEV_STATUS_ONLINE:
        return OnlineText(("[DevicePort:" + std::to_string(m_devicePort) + "]").c_str(), 128);
    case DEV_STATUS_OFFLINE:
        return "Offline";
    case DEV_STATUS_SLEEP:
        return "Sleep";
    default:
        return "Unkown";
    }
}

void SDevIDRStatus::ReadKindFields(cJSON* object, const char* prefix, bool conn)
{
    const char* name = conn ? "SDevIDRStatus_QHSDK" : "SDevIDRStatus";
    XB_Log(kQHCloudLogSource, __LINE__, 3, kQHCloudLogTag, "", "", "SDevIDRStatus", "%s[%s]\r\n", name,
           ObjectForLog(object).c_str());
    // The default -1 marks an absent DevStatus, which is logged below and leaves the status
    // online.
    const int devStatus = ReadInt(object, prefix, "DevStatus", -1);
    // An absent WakeUpEnable counts as wakeable, so only an explicit 0 leads to the status that
    // can't be woken.
    const int wakeUp = ReadInt(object, prefix, "WakeUpEnable", 1);
    if (m_status != DEV_STATUS_ONLINE)
        return;
    if (devStatus == 0) {
        m_status = wakeUp != 0 ? DEV_STATUS_SLEEP : DEV_STATUS_SLEEP_NO_WAKE;
    } else if (devStatus == -1) {
        XB_Log(kQHCloudLogSource, __LINE__, 6, kQHCloudLogTag, "", "", "SDevIDRStatus",
               "%s---->Server Error(the server says online, the device's own state is %d)\r\n", name, devStatus);
    }
    if (!conn)
        XB_Log(kQHCloudLogSource, __LINE__, 3, kQHCloudLogTag, "", "", "SDevIDRStatus",
               "SDevIDRStatus[WakeUpEnable:%d][Status:%d]\r\n", wakeUp, m_status);
}

SDevStatus* NewStatusOfKind(int kind)
{
    switch (kind) {
    case 3:
        return new SDevDSSStatus();
    case 7:
        return new SDevRPSStatus();
    case 8:
        return new SDevIDRStatus();
    default:
        // Kinds without fields of their own share the base class.
        return kind >= 0 && kind <= 12 ? new SDevStatus() : nullptr;
    }
}

}  // namespace QHCloudAPI
