#include "device/sdk/elf_extent.h"

#include <cstring>

#include <elf.h>

namespace sdk {

namespace {

// The end of [offset, offset + count * each), or 0 when it does not fit in 64 bits.
std::uint64_t end_of(std::uint64_t offset, std::uint64_t count, std::uint64_t each)
{
    if (each != 0 && count > (UINT64_MAX - offset) / each)
        return 0;
    return offset + count * each;
}

}  // namespace

elf_extent elf_extent::of(const unsigned char* head, std::size_t head_size, std::uint64_t file_size)
{
    elf_extent result;
    if (head_size > file_size)
        head_size = static_cast<std::size_t>(file_size);
    if (head_size < SELFMAG || std::memcmp(head, ELFMAG, SELFMAG) != 0)
        return result;
    // The magic is there: what follows is a library file, whole or not.
    if (head_size < sizeof(Elf64_Ehdr)) {
        // No library of any class is that short.
        if (file_size < sizeof(Elf64_Ehdr)) {
            result.what = verdict::cut;
            result.needed = sizeof(Elf64_Ehdr);
        }
        return result;
    }
    Elf64_Ehdr header;
    std::memcpy(&header, head, sizeof header);
    // Other classes and byte orders are not this machine's: the loader refuses them by itself.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return result;

    std::uint64_t needed = sizeof header;
    const std::uint64_t tables[][3] = {
        {header.e_phoff, header.e_phnum, header.e_phentsize},
        {header.e_shoff, header.e_shnum, header.e_shentsize},
    };
    for (const auto& table : tables) {
        if (table[1] == 0)
            continue;
        const std::uint64_t end = end_of(table[0], table[1], table[2]);
        if (end == 0)
            return result;
        needed = end > needed ? end : needed;
    }
    // A file without program headers needs none: where its offset points says nothing of a cut.
    const std::uint64_t program_headers_end =
        header.e_phnum == 0 ? 0 : end_of(header.e_phoff, header.e_phnum, header.e_phentsize);
    if (header.e_phnum != 0 && header.e_phentsize < sizeof(Elf64_Phdr))
        return result;
    if (program_headers_end > file_size) {
        result.what = verdict::cut;
        result.needed = needed;
        return result;
    }
    // Headers beyond the bytes read: the file is long enough to hold them, so the loader judges.
    if (program_headers_end > head_size)
        return result;
    for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, head + header.e_phoff + i * header.e_phentsize, sizeof segment);
        if (segment.p_filesz == 0)
            continue;
        const std::uint64_t end = end_of(segment.p_offset, 1, segment.p_filesz);
        if (end == 0)
            return result;
        needed = end > needed ? end : needed;
    }
    result.what = needed > file_size ? verdict::cut : verdict::whole;
    result.needed = needed;
    return result;
}

}  // namespace sdk
