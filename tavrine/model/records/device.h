// The device record the back-ends work with: address, credentials, MAC address and the
// network settings the device reported.
#pragma once

#include "model/records/net_common.h"
#include "model/records/mac.h"

#include <QMetaType>
#include <QString>
#include <cstdint>

struct device {
    // The kind a device has while nothing has been read from it.
    static constexpr std::int32_t no_data_kind = 2989;

    device();
    device(const device& other);
    device(device&& other) noexcept;
    device& operator=(const device& other);
    device& operator=(device&& other) noexcept;
    ~device();

    std::int32_t kind = no_data_kind;
    ::mac mac;
    SDK_CONFIG_NET_COMMON_V2 net{};
    // The network-settings JSON that net came from carried TransferPlan or MonMode as text.
    bool net_text_numbers = false;
    QString host;
    std::uint16_t port = 0;
    QString user;
    QString password;
    bool password_encrypted = false;
};

Q_DECLARE_METATYPE(device)
