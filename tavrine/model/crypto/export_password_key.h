// The key that protects device passwords in exported task lists. Export and import must use
// the same key; an installation may set its own in the settings.
#pragma once

#include <QByteArray>
#include <QString>

class settings_store;

// Settings key (top level of "tq.config") holding the key as 64 hexadecimal characters.
extern const QString export_password_key_setting;

// The built-in key (32 bytes), also the default of the setting.
QByteArray export_password_key();
// The setting's key when it holds exactly 64 hexadecimal characters; the built-in key
// otherwise, so a missing or malformed value never leaves exports without a usable key.
QByteArray export_password_key(const settings_store& settings);
