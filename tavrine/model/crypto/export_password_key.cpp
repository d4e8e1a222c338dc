/*
 * Chooses the key for exported passwords: the one from the settings if its text passes a strict
 * hex check, otherwise the built-in one.
 */
#include "model/crypto/export_password_key.h"

#include "model/program/settings_store.h"

namespace {

// Only the default: exports made with it can be read by any installation that keeps it.
const char built_in_key_hex[] = "77618fc24cf42636ff09ce0d79f07625f431e92eb25fb292304f5d2a1b0515d0";

bool is_key_hex(const QString& text)
{
    // fromHex skips characters that are not hex digits, so without these checks a mistyped value
    // would quietly give a shorter or different key.
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

}  // namespace

const QString export_password_key_setting = QStringLiteral("export_password_key");

QByteArray export_password_key()
{
    return QByteArray::fromHex(built_in_key_hex);
}

QByteArray export_password_key(const settings_store& settings)
{
    const QString value = settings.value(export_password_key_setting).toString().trimmed();
    if (!is_key_hex(value))
        return export_password_key();
    return QByteArray::fromHex(value.toLatin1());
}
