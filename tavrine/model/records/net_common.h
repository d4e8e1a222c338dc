// A device's network settings as the fixed binary records of the device SDKs' layout:
// V2 is what the tool keeps per device, V3 adds credentials for the legacy outside library.
#pragma once

#include <QMap>
#include <QPair>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct SDK_CONFIG_NET_COMMON_V2 {
    char HostName[64];
    std::uint32_t HostIP;  // IPv4 in host order
    std::uint32_t Submask;  // host order
    std::uint32_t GateWay;  // host order
    std::int32_t HttpPort;
    std::int32_t TCPPort;
    std::int32_t SSLPort;
    std::int32_t UDPPort;
    std::int32_t TCPMaxConn;
    std::int32_t MonMode;
    std::int32_t MaxBps;
    std::int32_t TransferPlan;
    std::uint8_t UseHSDownLoad;
    char MAC[32];
    char SN[32];
    std::uint8_t unused[67];
};

struct SDK_CONFIG_NET_COMMON_V3 {
    char HostName[64];
    std::uint32_t HostIP;
    std::uint32_t Submask;
    std::uint32_t GateWay;
    std::int32_t HttpPort;
    std::int32_t TCPPort;
    std::int32_t SSLPort;
    std::int32_t UDPPort;
    std::int32_t TCPMaxConn;
    std::int32_t MonMode;
    std::int32_t MaxBps;
    std::int32_t TransferPlan;
    std::uint8_t UseHSDownLoad;
    char MAC[32];
    char Username[64];
    char Password[64];
    char unused_text[32];
    std::uint8_t unused[3];
    std::int32_t legacy_flag;  // the legacy back-end sets 1 before handing the record on
};

static_assert(sizeof(SDK_CONFIG_NET_COMMON_V2) == 240, "V2 record layout");
static_assert(sizeof(SDK_CONFIG_NET_COMMON_V3) == 308, "V3 record layout");
static_assert(offsetof(SDK_CONFIG_NET_COMMON_V2, UseHSDownLoad) == 108, "V2 record layout");
static_assert(offsetof(SDK_CONFIG_NET_COMMON_V2, MAC) == 109, "V2 record layout");
static_assert(offsetof(SDK_CONFIG_NET_COMMON_V2, SN) == 141, "V2 record layout");
static_assert(offsetof(SDK_CONFIG_NET_COMMON_V3, Username) == 141, "V3 record layout");
static_assert(offsetof(SDK_CONFIG_NET_COMMON_V3, Password) == 205, "V3 record layout");
static_assert(offsetof(SDK_CONFIG_NET_COMMON_V3, legacy_flag) == 304, "V3 record layout");

// The text of a fixed text field: up to its first NUL, never past its end, since a text that
// fills the field has no terminator.
template <std::size_t N>
QString fixed_field_text(const char (&field)[N])
{
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}

// V2 to V3: the V3 record is cleared first, so its credentials and the fields behind them are zero
// for the caller to fill; SN has no place in V3 and is dropped.
void copy_net_common(SDK_CONFIG_NET_COMMON_V3& out, const SDK_CONFIG_NET_COMMON_V2& in);

std::uint32_t swap_bytes32(std::uint32_t value);

// The fields that the change list compares, as one-byte ids; none is the empty id.
enum class net_common_field : std::uint8_t {
    none = 0,
    HostName = 1,
    HostIP = 2,
    Submask = 3,
    GateWay = 4,
    TCPPort = 5,
    UDPPort = 6,
    SSLPort = 7,
    HttpPort = 8,
    TCPMaxConn = 9,
    MonMode = 10,
    TransferPlan = 11,
    UseHSDownLoad = 12,
};

using net_common_change_list = QMap<net_common_field, QPair<QString, QString>>;

// Every compared field whose value differs between a and b, with its display text in a and in b.
// MaxBps, MAC and SN are deliberately left out.
net_common_change_list net_common_changes(const SDK_CONFIG_NET_COMMON_V2& a, const SDK_CONFIG_NET_COMMON_V2& b);
QString net_common_field_name(net_common_field field);
QString net_common_field_text(const SDK_CONFIG_NET_COMMON_V2& record, net_common_field field);
