// A device's network settings as the fixed binary records of the device SDKs' layout:
// V2 is what the tool keeps per device, V3 adds credentials for the legacy outside library.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDK_CONFIG_NET_COMMON_V2 {
    char HostName[64];
    std::uint32_t HostIP;   // IPv4 in host order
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
