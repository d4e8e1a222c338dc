// What kind of computer a library file is built for, as its ELF header says (word size, byte order
// and machine), and whether this process can load it: the system loader passes a library of
// another machine over as if it were not there ("No such file or directory"). Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdk {

struct elf_machine {
    bool read = false;  // the header was there to read; the rest is 0 otherwise
    unsigned char word_class = 0;  // ELFCLASS32 or ELFCLASS64 (any other value as found)
    unsigned char byte_order = 0;  // ELFDATA2LSB or ELFDATA2MSB (any other value as found)
    std::uint16_t machine = 0;  // e_machine, in the file's own byte order

    // head: the file's first bytes. Not read when they do not begin as an ELF file.
    static elf_machine of(const unsigned char* head, std::size_t head_size);
    // The machine this process runs on, from its own image's header.
    static elf_machine own();

    bool same_as(const elf_machine& other) const
    {
        return read && other.read && word_class == other.word_class && byte_order == other.byte_order &&
            machine == other.machine;
    }
    // The machine's common name ("x86-64", "AArch64"), or null for a number without one here.
    const char* machine_name() const;
};

}  // namespace sdk
