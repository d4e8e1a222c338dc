// Feeds arbitrary bytes, read as UTF-8 and as Latin-1, to the MAC address parser and checks
// that the result is always a well-formed address that survives a round trip.
#include "model/records/mac.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const QString& text)
{
    const mac address(text);
    const QString printed = address.to_string();
    if (printed.size() != 17) {
        std::abort();
    }
    for (int i = 0; i < printed.size(); ++i) {
        const QChar c = printed.at(i);
        const bool ok = (i % 3 == 2)
            ? c == QLatin1Char(':')
            : ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')));
        if (!ok) {
            std::abort();
        }
    }
    if (text.size() <= 16 && !address.is_null()) {
        std::abort();
    }
    if (address.to_std_string() != printed.toStdString()) {
        std::abort();
    }
    const mac again(printed);
    if (again != address || again < address || address < again) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);
    check(QString::fromUtf8(bytes, length));
    check(QString::fromLatin1(bytes, length));
    return 0;
}
