// Fixed texts of the application core: log prefixes, settings keys, task type names and file
// names.
#pragma once

#include <QString>

namespace core_constants {

// Log prefixes.
inline const QString core_prefix = QStringLiteral("[core]");
// The variables in this header are inline, so the .cpp files that include it share one object for
// each name.
inline const QString tqscript_prefix = QStringLiteral("[tqscript]");
inline const QString lua_prefix = QStringLiteral("[lua]");

// Command-language variables that name macros.
inline const QString continuous_scan_macro = QStringLiteral("__continuous_scan_macro");
// Holds the variable's name, not the macro's; the macro is whatever the variable names.
inline const QString seq_assign_macro = QStringLiteral("__seq_assign_macro");

// Settings keys of "tq.config".
namespace keys {
// These texts are the names that values are stored under. Changing one cuts the program off from
// values already saved under the old name, and from scripts that pass it to cmd_settings_get or
// cmd_settings_set.
inline const QString help_group = QStringLiteral("Help");
inline const QString encrypt_passwords_on_export = QStringLiteral("encrypt_passwords_on_export");
inline const QString firmware_pack_functionality = QStringLiteral("firmware_pack_functionality");
inline const QString language = QStringLiteral("language");
// cmd_limit_tasks hands its number to the flow runner and does not write this key itself.
inline const QString limit_concurrent_tasks = QStringLiteral("limit_concurrent_tasks");
inline const QString short_device_address_display = QStringLiteral("short_device_address_display");
inline const QString use_hardware_revisions = QStringLiteral("use_hardware_revisions");
inline const QString execute_commands = QStringLiteral("execute_commands");
inline const QString locale_override = QStringLiteral("locale_override");
inline const QString functionality_change_policy = QStringLiteral("functionality_change_policy");
// The only key here with a slash; a script has to give the full text.
inline const QString autorun_enabled = QStringLiteral("Autorun/enabled");
inline const QString usage_warning_accepted = QStringLiteral("usage_warning_accepted");
inline const QString cache_lock_wait = QStringLiteral("cache_lock_wait");
inline const QString sdk_start_notice = QStringLiteral("sdk_start_notice");
}  // namespace keys

// Task type names.
namespace task_types {
// Scripts type these words: cmd_add_task compares its second argument with them as it stands, so
// case matters and a changed text breaks existing scripts.
inline const QString apply_pack_firmware = QStringLiteral("apply_pack_firmware");
inline const QString await_device = QStringLiteral("await_device");
inline const QString change_ip = QStringLiteral("change_ip");
// Like await_device and change_ip, this type has an entry in task_argument_rules, which must stay
// in step with the arguments cmd_add_task reads.
inline const QString change_port = QStringLiteral("change_port");
inline const QString change_subnet = QStringLiteral("change_subnet");
inline const QString change_transfer_policy = QStringLiteral("change_transfer_policy");
inline const QString check_updates = QStringLiteral("check_updates");
inline const QString confirm = QStringLiteral("confirm");
inline const QString dhcp = QStringLiteral("dhcp");
inline const QString get_firmware = QStringLiteral("get_firmware");  // no handler
inline const QString fix = QStringLiteral("fix");
inline const QString flash = QStringLiteral("flash");
// Also added without being asked for, by identify_first, ahead of an address change.
inline const QString identify = QStringLiteral("identify");
inline const QString import_configuration = QStringLiteral("import_configuration");
inline const QString reboot = QStringLiteral("reboot");
inline const QString reset_configuration = QStringLiteral("reset_configuration");
inline const QString set_language = QStringLiteral("set_language");
}  // namespace task_types

// File names.
inline const QString settings_file = QStringLiteral("tq.config");
// A bare name without a folder.
inline const QString cache_file = QStringLiteral("cache.tqpack");

}  // namespace core_constants
