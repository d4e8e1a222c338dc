// Feeds arbitrary text to the reader of the stored autorun list; whatever it reads must be
// written back by the formatter in a form that reads as the same entries.
#include "scripting/autorun.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QList<scripting::autorun::entry> entries = scripting::autorun::parse_entries(text);
    const QString stored = scripting::autorun::format_entries(entries);
    if (scripting::autorun::parse_entries(stored) != entries) {
        __builtin_trap();
    }
    return 0;
}
