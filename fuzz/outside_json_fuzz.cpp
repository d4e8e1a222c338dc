// Arbitrary bytes through the reader of outside JSON. A document it does not refuse reads
// exactly as Qt's parser reads it (a repeat the reader missed would show as Qt's leak); a
// refused one is never handed to Qt; and a document Qt wrote itself, whose keys are unique and
// whose strings hold their control characters escaped, is never refused.
#include "model/json/outside_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QJsonParseError ours{};
    const QJsonDocument read = json::from_outside(text, &ours);
    if (json::refusal_of(text).what != json::refusal::kind::none) {
        if (!read.isNull() || ours.error != QJsonParseError::IllegalValue)
            std::abort();
        return 0;
    }
    QJsonParseError theirs{};
    if (read != QJsonDocument::fromJson(text, &theirs) || ours.error != theirs.error || ours.offset != theirs.offset)
        std::abort();
    if (!read.isNull()) {
        for (const auto format : {QJsonDocument::Compact, QJsonDocument::Indented}) {
            if (json::refusal_of(read.toJson(format)).what != json::refusal::kind::none)
                std::abort();
        }
    }
    return 0;
}
