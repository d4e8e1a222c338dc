// The NETIP message ids the tool sends and receives and the devices' "Ret" result codes,
// with the texts under which both appear in the log.
#pragma once

#include <QString>
#include <cstdint>

namespace netip {

// A reply carries its request's id plus 1.
namespace message {
constexpr std::uint16_t login_request = 1000;
constexpr std::uint16_t login_response = 1001;
constexpr std::uint16_t system_info_request = 1020;
constexpr std::uint16_t system_info_response = 1021;
constexpr std::uint16_t config_set_request = 1040;
constexpr std::uint16_t config_set_response = 1041;
constexpr std::uint16_t config_get_request = 1042;
constexpr std::uint16_t config_get_response = 1043;
constexpr std::uint16_t system_manager_request = 1450;
constexpr std::uint16_t system_manager_response = 1451;
constexpr std::uint16_t modify_password_request = 1488;
constexpr std::uint16_t upgrade_request = 1520;
constexpr std::uint16_t upgrade_response = 1521;
// One firmware chunk or the end marker of an upload.
constexpr std::uint16_t upgrade_data = 1522;
constexpr std::uint16_t upgrade_data_response = 1523;
// Sent by the device on its own while it installs; its "Ret" is the progress.
constexpr std::uint16_t upgrade_progress = 1524;
constexpr std::uint16_t upgrade_info_request = 1525;
constexpr std::uint16_t upgrade_info_response = 1526;
constexpr std::uint16_t discovery_request = 1530;
constexpr std::uint16_t discovery_response = 1531;
constexpr std::uint16_t config_import_request = 1540;
constexpr std::uint16_t config_import_response = 1541;
}  // namespace message

// Values of a reply's "Ret" member, handled as unsigned 16-bit numbers.
namespace ret {
constexpr std::uint16_t ok = 100;
constexpr std::uint16_t incorrect_password = 203;
constexpr std::uint16_t user_locked = 205;
constexpr std::uint16_t user_blacklisted = 206;
constexpr std::uint16_t upgrade_not_started = 512;
constexpr std::uint16_t level_failure = 514;
// Progress value of an upgrade_progress message once the device has finished.
constexpr std::uint16_t upgrade_done = 515;
// Success that takes effect after a reboot.
constexpr std::uint16_t need_reboot = 603;
constexpr std::uint16_t config_missing = 607;
constexpr std::uint16_t config_parse_error = 608;
// Stands for a reply that carries no readable "Ret" (-2 as unsigned 16-bit).
constexpr std::uint16_t missing = 0xFFFE;
}  // namespace ret

// "-unknown[<id>]-" for an id outside the catalogue.
QString message_name(std::uint16_t id);
// "-unknown[<code>]-" for a code without a text.
QString ret_code_text(std::uint16_t code);
// Whether ret_code_text has a text of its own for the code.
bool ret_code_known(std::uint16_t code);

}  // namespace netip
