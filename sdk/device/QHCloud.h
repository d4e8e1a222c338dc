// What a status server says about one device on one server kind: the address through which the
// device is reached and its status, read from the NAT-traversal library's status reports
// (ParseConnStatus) or from top-level status replies (ParseStatus); subclasses for the DSS, RPS
// and IDR kinds; and the words and kind names of the reports.
//
// Threads: no lock of its own; the status checker reads and writes these objects only under its
// lock. The free functions are pure and may be called from any thread.
#pragma once

#include "base/Referable.h"
#include "strings/SZString.h"
#include "strings/StrArray.h"

#include <cjson/cJSON.h>

namespace QHCloudAPI {

// Status values of a server kind.
enum : int {
    DEV_STATUS_NOT_ALLOWED = -3,
    DEV_STATUS_NO_SUPPORT = -2,
    DEV_STATUS_OFFLINE = -1,
    DEV_STATUS_UNKNOWN = 0,
    DEV_STATUS_ONLINE = 1,
    DEV_STATUS_SLEEP = 2,
    DEV_STATUS_SLEEP_NO_WAKE = 3,
};

// Kind number of a report's kind name, without regard to case; 13 for any other name (also
// "WebRTC" and null), which the status checker refuses.
int GetServerKind(const char* name);
// The exact words offline, online, notallowed, sleep, nosupport without regard to case; 0 for any
// other text or null.
int ParseStatusWord(const char* text);
// The first of "Online", "Offline", "NotAllowed" found in the text without regard to case (in
// that order of trial); -1 when none is there, 0 for null.
int ParseStatusText(const char* text);

class SDevStatus : public XBASIC::CXObject {
public:
    SDevStatus() = default;
    ~SDevStatus() override = default;

    // A top-level status reply: "Status" read by ParseStatusText (absent: offline). 0.
    virtual int ParseStatus(cJSON* object);
    // A status report of the NAT-traversal library: "status" read by ParseStatusWord, the
    // connection fields below "conn_params". 0.
    virtual int ParseConnStatus(cJSON* object);
    virtual int GetStatus() const { return m_status; }
    virtual void SetStatus(int status) { m_status = status; }
    virtual const char* GetServerIP() const { return m_serverIP.c_str(); }
    virtual int GetServerPort() const { return m_serverPort; }
    // The diagnostic text of the status.
    virtual OS::SZString ToString() const;
    void SetServer(const char* address, int port);
    int GetNatType() const { return m_natType; }
    int GetDevInfo() const { return m_devInfo; }

protected:
    // What a kind reads beyond the common fields, after them: prefix is "" for a top-level reply
    // and "conn_params/" for a report; conn tells the two apart.
    virtual void ReadKindFields(cJSON* object, const char* prefix, bool conn);
    // The value of prefix + key.
    static int ReadInt(cJSON* object, const char* prefix, const char* key, int def);
    static OS::SZString ReadStr(cJSON* object, const char* prefix, const char* key);
    // "Online[address:port]" followed by extra, cut to limit - 1 characters; the texts of the
    // other statuses from the kind's own table.
    OS::SZString OnlineText(const char* extra, int limit) const;

    OS::SZString m_serverIP;
    int m_serverPort = 0;
    int m_natType = 0;
    int m_devInfo = 0;
    int m_status = DEV_STATUS_UNKNOWN;

private:
    void ReadCommon(cJSON* object, const char* prefix, bool conn);
};

// DSS: the per-channel stream states ("a:b:c:d", two per channel) and the stream levels
// ("n_l_l:n_l", entry n = 2 x channel + stream).
class SDevDSSStatus : public SDevStatus {
public:
    OS::SZString ToString() const override;
    // atoi of the stream's item; -1 for a channel or stream out of range.
    int GetChannelStreamStatus(int channel, int stream) const;
    // The level masks of the channel's two streams together.
    int GetChannelLevels(int channel) const;
    // The n-th level of stream 0, else of both streams together; -1 when there is none.
    int GetChannelLevel(int channel, int n) const;
    // 0 when stream 0 has an n-th level, else 1 when both streams together have one, else -1.
    int GetLevelStream(int channel, int n) const;
    const char* GetStreamStatusText() const { return m_streamStatus.c_str(); }
    int GetChannelCount() const { return m_channels; }
    int GetOnlineChannelCount() const { return m_onlineChannels; }

protected:
    void ReadKindFields(cJSON* object, const char* prefix, bool conn) override;

private:
    // Bits of the first level entry that starts with "n_"; 0 when there is none.
    int LevelMask(int entry) const;

    OS::SZString m_streamStatus;
    OS::SZString m_streamLevel;
    OS::StrArray m_levels;
    int m_onlineChannels = 0;
    int m_channels = 0;
};

// RPS: when online, the relay's address and port and the device's port behind it.
class SDevRPSStatus : public SDevStatus {
public:
    static constexpr int kDefaultServerPort = 6608;
    static constexpr int kDefaultDevicePort = 34567;
    OS::SZString ToString() const override;
    int GetDevicePort() const { return m_devicePort; }

protected:
    void ReadKindFields(cJSON* object, const char* prefix, bool conn) override;

private:
    int m_devicePort = 0;
};

// IDR: an online device that sleeps is reported as asleep (2) or asleep and not wakeable (3).
class SDevIDRStatus : public SDevStatus {
protected:
    void ReadKindFields(cJSON* object, const char* prefix, bool conn) override;
};

// The status object of a server kind 0..12 with no reference taken; null for another kind.
SDevStatus* NewStatusOfKind(int kind);

}  // namespace QHCloudAPI
