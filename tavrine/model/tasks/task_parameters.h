// The names of the parameters a task carries: the menus, the commands and the run write them,
// the core's task handlers read them. Same thread rules as tasks::task (GUI thread).
#pragma once

#include <QString>

namespace tasks::params {

// "change_ip" and "await_device": the device's address, a QHostAddress or its text.
inline const QString address = QStringLiteral("address");
// "change_ip" (optional) and "change_subnet": the subnet mask, like an address.
inline const QString subnet = QStringLiteral("subnet");
// "await_device": seconds to wait for the device (float); 60 when absent.
inline const QString timeout = QStringLiteral("timeout");
// "change_port": the kind of port and its new number.
inline const QString port_type = QStringLiteral("type");
inline const QString port_value = QStringLiteral("value");
// "change_transfer_policy": the policy's name.
inline const QString policy = QStringLiteral("policy");
// "dhcp": switch DHCP on (true) or off.
inline const QString enable = QStringLiteral("enable");
// "fix": repair even a device that does not look broken.
inline const QString force = QStringLiteral("force");
// "import_configuration": the configuration file.
inline const QString file = QStringLiteral("file");
// "reset_configuration": reset only the network settings.
inline const QString network_only = QStringLiteral("network_only");
// "set_language": the language's name.
inline const QString language = QStringLiteral("language");
// "check_updates": the run forces an update.
inline const QString force_update = QStringLiteral("force_update");

}  // namespace tasks::params
