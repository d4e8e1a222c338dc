/*
 * Turns a password into its login text by hashing its UTF-8 bytes.
 */
#include "device/netip/password_text.h"

#include "device/netip/md5.h"

#include <QByteArray>

namespace netip {

QString password_text(const QString& password)
{
    const QByteArray bytes = password.toUtf8();
    char hash[9] = {};
    make_password_hash(hash, bytes.constData());
    // Only the first 8 of the 9 bytes become text.
    return QString::fromLatin1(hash, 8);
}

}  // namespace netip
