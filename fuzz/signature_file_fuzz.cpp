// Arbitrary bytes as the signature file beside a staged build, through the one reader the tool
// and the installer share. A file it accepts is exactly the text the tool writes for what it
// read: there is one way to write each signature file, so the two can never disagree.
#include "platform/updater/signature_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto record = update_signature::parse_file(data, size);
    if (!record)
        return 0;
    const std::string text = update_signature::file_text(*record);
    if (record->build == 0 || record->build > update_signature::max_build || text.size() != size ||
        std::memcmp(text.data(), data, size) != 0)
        __builtin_trap();
    return 0;
}
