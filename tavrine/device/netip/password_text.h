// The form in which a NETIP device expects a password at login.
#pragma once

#include <QString>

namespace netip {

// The 8-character device hash of the password's UTF-8 bytes.
QString password_text(const QString& password);

}  // namespace netip
