// Feeds arbitrary bytes as the start of a library file to the check that keeps a cut file from
// the system loader, with the file as long as the bytes and longer or shorter than them: the
// check never reads past what it was given and its verdict agrees with the size it names.
#include "device/sdk/elf_extent.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const std::uint8_t* data, std::size_t size, std::uint64_t file_size)
{
    const sdk::elf_extent e = sdk::elf_extent::of(data, size, file_size);
    if (e.what == sdk::elf_extent::verdict::whole && e.needed > file_size)
        std::abort();
    if (e.what == sdk::elf_extent::verdict::cut && e.needed <= file_size)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check(data, size, size);
    check(data, size, size / 2);
    check(data, size, std::uint64_t(size) * 4 + 1);
    return 0;
}
