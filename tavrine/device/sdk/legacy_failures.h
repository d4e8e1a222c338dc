// The failure codes the legacy back-end reports in `failed` and their texts: the one table the
// back-end and whoever shows its failures look them up in. Any thread.
#pragma once

#include <QString>

namespace sdk {

enum class legacy_failure : int {
    connect = 1,
    login = 2,
    system_info = 3,
    reboot = 4,
    change_ip = 5,
    open_firmware = 6,
    reset_configuration = 7,
    change_port = 8,
    import_configuration = 9,
    set_dhcp = 10,
    unknown_language = 11,
    read_location = 12,
    write_location = 13,
    unknown_transfer_policy = 14,
    read_network_settings = 15,
    write_transfer_policy = 16,
    change_subnet = 17,
    fix = 18,
    read_mac = 19,
    device_gone = 20,
};

// The text of a failure, translated in the context "sdk::legacy", with its %1 left for the
// caller. The login has two: the one for credentials the device refused (credentials true),
// and the one for any other refusal; both go on with " when connecting to %1".
QString legacy_failure_text(legacy_failure code, bool credentials = false);

// What follows a failure's text when an operation refuses an address it cannot send.
QString legacy_unusable_address_text(const QString& address);

}  // namespace sdk
