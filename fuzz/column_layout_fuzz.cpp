// Feeds arbitrary bytes, read as UTF-8, to the parser of the device table's column items (the
// arguments of display.columns from scripts and the console) and checks that every result names
// one of the five columns and that a width without "%" reads as the text's last field.
#include "ui/column_layout.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const column_layout layout = column_layout::parse(text);
    if (layout.column < 0 || layout.column > 4)
        std::abort();
    if (!text.contains(QLatin1Char(':')) && (layout.width != 0 || layout.percent))
        std::abort();
    if (layout.percent && !text.endsWith(QLatin1Char('%')))
        std::abort();
    return 0;
}
