#include "model/records/mac.h"

namespace {

[[maybe_unused]] const int mac_meta_type = qRegisterMetaType<mac>("mac");

int hex_digit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return -1;
}

}  // namespace

mac::mac(const QString& text)
{
    // Shorter texts (such as the unseparated twelve-digit form) stay null; longer ones have
    // every pair inside the text, the last pair ending at position 16.
    if (text.size() <= 16) {
        return;
    }
    for (int k = 0; k < 6; ++k) {
        const int high = hex_digit(text.at(3 * k));
        const int low = hex_digit(text.at(3 * k + 1));
        bytes[k] = (high < 0 || low < 0) ? 0 : static_cast<std::uint8_t>(high * 16 + low);
    }
}

mac::mac(const generic_address<6>& address) : generic_address<6>(address) { }

QString mac::to_string() const
{
    static const char digits[] = "0123456789abcdef";
    QString out;
    out.reserve(17);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (k != 0) {
            out += QLatin1Char(':');
        }
        out += QLatin1Char(digits[bytes[k] >> 4]);
        out += QLatin1Char(digits[bytes[k] & 0x0f]);
    }
    return out;
}
