// Text forms a device uses on the wire: addresses as hexadecimal texts, the login password
// hash, MAC comparison, and the network-settings answer to a LAN search in its variants.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QString>

namespace devsim {

// 192.168.1.10 <-> "0x0A01A8C0": the address's network-order bytes read as a little-endian number.
QString address_hex(const QHostAddress& address);
// Accepts "0x0A01A8C0", "0A01A8C0" and "a01a8c0"; a null address when the text is no number.
QHostAddress address_from_hex(const QString& text);

// The 8-character hash that a device compares with the login's "PassWord".
QString password_hash(const QString& password);

// MAC texts compared without regard to case or separators.
bool same_mac(const QString& a, const QString& b);

// The JSON text (without the header) that a device sends in answer to a LAN search.
// `variant` picks how it is written: "compact", "numbers", "leading_zeros", "no_nul",
// "short", "malformed", "no_serial", "no_credentials".
QByteArray search_answer_text(const QJsonObject& net_common, const QString& serial, const QString& user,
                              const QString& password, const QString& variant);

}  // namespace devsim
