// Arbitrary bytes through the reader of outside JSON. A document that repeats no key reads
// exactly as Qt's parser reads it (a repeat the reader missed would show as Qt's leak); a
// refused one is never handed to Qt; and a document Qt wrote itself, whose keys are unique,
// is never taken for one that repeats a key.
#include "model/json/outside_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QJsonParseError ours{};
    const QJsonDocument read = json::from_outside(text, &ours);
    if (json::repeated_key_offset(text) >= 0) {
        if (!read.isNull() || ours.error != QJsonParseError::IllegalValue)
            std::abort();
        return 0;
    }
    QJsonParseError theirs{};
    if (read != QJsonDocument::fromJson(text, &theirs) || ours.error != theirs.error || ours.offset != theirs.offset)
        std::abort();
    if (!read.isNull()) {
        for (const auto format : {QJsonDocument::Compact, QJsonDocument::Indented}) {
            if (json::repeated_key_offset(read.toJson(format)) >= 0)
                std::abort();
        }
    }
    return 0;
}
