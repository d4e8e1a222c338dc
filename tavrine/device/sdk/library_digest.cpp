/*
 * Names a library's digest file and turns its text into 32 raw bytes.
 */
#include "device/sdk/library_digest.h"

namespace sdk {

QString library_digest::file_for(const QString& path)
{
    return path + QStringLiteral(".sha256");
}

std::optional<QByteArray> library_digest::parse(const QByteArray& text)
{
    constexpr int digits = 2 * size;
    if (text.size() < digits)
        return std::nullopt;
    // fromHex skips characters that are not hexadecimal, so one let through would shorten the
    // digest.
    for (int i = 0; i < digits; ++i) {
        const char c = text.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    }
    // A 65th digit is refused, not cut off.
    if (text.size() > digits && !QChar::isSpace(uchar(text.at(digits))))
        return std::nullopt;
    return QByteArray::fromHex(text.left(digits));
}

}  // namespace sdk
