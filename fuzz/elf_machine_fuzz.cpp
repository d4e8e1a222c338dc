// Feeds arbitrary bytes as the start of a library file to the reading of the machine it is built
// for: the reading never looks past what it was given, and a file is never read as another
// machine's than its own bytes say; this process's own machine always has a name.
#include "device/sdk/elf_machine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const sdk::elf_machine m = sdk::elf_machine::of(data, size);
    if (m.read && (size < 20 || m.word_class != data[4] || m.byte_order != data[5]))
        std::abort();
    if (m.read && m.same_as(sdk::elf_machine::own()) && m.machine_name() == nullptr)
        std::abort();
    (void)m.machine_name();
    return 0;
}
