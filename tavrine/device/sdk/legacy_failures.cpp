/*
 * Turns a failure code into the message a user reads. The messages are kept as untranslated
 * English literals and are translated at each lookup in the context "sdk::legacy", so a change of
 * language takes effect from the next call. A returned failure text may still hold %1, which the
 * caller fills in; the address text comes back complete. The tables are constant, so lookups share
 * no changing state.
 */
#include "device/sdk/legacy_failures.h"

#include "model/log/outside_text.h"

#include <QCoreApplication>

namespace sdk {

namespace {

// The text is the English source string, which is also the key the translation is looked up by, so
// editing it orphans its existing translations.
struct failure_entry {
    legacy_failure code;
    const char* text;
};

// Rows are found by code, not by position. Some codes share a text, such as read_location and
// read_network_settings, and there only the code tells which step failed.
const failure_entry failure_table[] = {
    {legacy_failure::connect, QT_TRANSLATE_NOOP("sdk::legacy", "Error connecting to %1")},
    {legacy_failure::login, QT_TRANSLATE_NOOP("sdk::legacy", "Can't login when connecting to %1")},
    {legacy_failure::system_info, QT_TRANSLATE_NOOP("sdk::legacy", "Error requesting system data")},
    {legacy_failure::reboot, QT_TRANSLATE_NOOP("sdk::legacy", "Unable to reboot the device")},
    {legacy_failure::change_ip, QT_TRANSLATE_NOOP("sdk::legacy", "Can't change the device's address")},
    {legacy_failure::open_firmware, QT_TRANSLATE_NOOP("sdk::legacy", "Error opening firmware file")},
    {legacy_failure::reset_configuration, QT_TRANSLATE_NOOP("sdk::legacy", "Unable to reset device configuration")},
    {legacy_failure::change_port, QT_TRANSLATE_NOOP("sdk::legacy", "Can't change the device's port")},
    {legacy_failure::import_configuration, QT_TRANSLATE_NOOP("sdk::legacy", "Error importing configuration")},
    {legacy_failure::set_dhcp, QT_TRANSLATE_NOOP("sdk::legacy", "Error setting DHCP")},
    {legacy_failure::unknown_language, QT_TRANSLATE_NOOP("sdk::legacy", "Unknown device language: %1")},
    {legacy_failure::read_location, QT_TRANSLATE_NOOP("sdk::legacy", "Error requesting current configuration")},
    {legacy_failure::write_location, QT_TRANSLATE_NOOP("sdk::legacy", "Error setting the language")},
    {legacy_failure::unknown_transfer_policy, QT_TRANSLATE_NOOP("sdk::legacy", "Unknown device transfer policy: %1")},
    {legacy_failure::read_network_settings, QT_TRANSLATE_NOOP("sdk::legacy", "Error requesting current configuration")},
    {legacy_failure::write_transfer_policy, QT_TRANSLATE_NOOP("sdk::legacy", "Error setting the transfer policy")},
    {legacy_failure::change_subnet, QT_TRANSLATE_NOOP("sdk::legacy", "Error changing the subnet mask")},
    {legacy_failure::fix, QT_TRANSLATE_NOOP("sdk::legacy", "Can't fix the device")},
    {legacy_failure::read_mac, QT_TRANSLATE_NOOP("sdk::legacy", "Error requesting system data")},
    {legacy_failure::device_gone, QT_TRANSLATE_NOOP("sdk::legacy", "Device is gone")},
};

// Stands outside the table because login already has a row there; legacy_failure_text chooses
// between the two.
const char* const credentials_text =
    QT_TRANSLATE_NOOP("sdk::legacy", "Incorrect login or password when connecting to %1");

const char* const unusable_address_format = QT_TRANSLATE_NOOP("sdk::legacy", "\"%1\" is not a usable IPv4 address");

}  // namespace

QString legacy_unusable_address_text(const QString& address)
{
    // The address is put in after translation, so a translation may place %1 wherever its grammar
    // needs it.
    return QCoreApplication::translate("sdk::legacy", unusable_address_format).arg(log_text::shortened(address));
}

QString legacy_failure_text(legacy_failure code, bool credentials)
{
    // The flag matters for login alone; with any other code it is ignored and the table decides.
    if (code == legacy_failure::login && credentials)
        return QCoreApplication::translate("sdk::legacy", credentials_text);
    for (const failure_entry& entry : failure_table)
        if (entry.code == code)
            return QCoreApplication::translate("sdk::legacy", entry.text);
    // A code without a row gives a null string, so a new enum value needs a row as well.
    return QString();
}

}  // namespace sdk
