// Credentials that the legacy back-end falls back on, kept as settings so that none of them is
// built into the program: the device's factory password and the account that polls a device
// that is coming back. Readable from any thread.
#pragma once

#include <QString>

namespace sdk {

// The settings file (INI) to read; empty: the application's default settings.
void set_legacy_settings_file(const QString& path);

// "Legacy/fallback_password", default "pelto".
QString legacy_fallback_password();
// "Legacy/poll_user", default "admin".
QString legacy_poll_user();
// "Legacy/poll_password", default empty.
QString legacy_poll_password();

}  // namespace sdk
