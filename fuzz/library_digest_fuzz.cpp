// Feeds arbitrary bytes as a library's digest file: a digest is read only from 64 hexadecimal
// digits at the text's start, and is always a whole SHA-256 digest of them.
#include "device/sdk/library_digest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    const std::optional<QByteArray> digest = sdk::library_digest::parse(text);
    if (digest && (digest->size() != sdk::library_digest::size || digest->toHex() != text.left(64).toLower()))
        std::abort();
    return 0;
}
