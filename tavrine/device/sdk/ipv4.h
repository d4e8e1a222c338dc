// IPv4 values of addresses in the two byte orders that the back-ends hand on.
#pragma once

#include <QHostAddress>
#include <QString>
#include <cstdint>

namespace sdk {

// The first octet in the most significant byte; with reversed, the four bytes swapped.
std::uint32_t ipv4_from_address(const QHostAddress& address, bool reversed);
std::uint32_t ipv4_from_text(const QString& text, bool reversed);

}  // namespace sdk
