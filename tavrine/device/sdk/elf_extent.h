// How many bytes a shared library's file must hold, as its own ELF headers say: the system
// loader maps the file and touches what the headers name, so a file cut short (an interrupted
// copy or upgrade) ends the process with SIGBUS instead of failing the load. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdk {

struct elf_extent {
    enum class verdict {
        not_checked,  // no 64-bit little-endian ELF whose headers lie in the bytes given: the loader judges
        whole,  // every header and segment lies within the file
        cut,  // the file ends before a header or segment does
    };

    verdict what = verdict::not_checked;
    // The bytes the headers need (for whole and cut; at least the file's size when cut).
    std::uint64_t needed = 0;

    // head: the file's first bytes (at most its whole size); file_size: the file's size.
    static elf_extent of(const unsigned char* head, std::size_t head_size, std::uint64_t file_size);
};

}  // namespace sdk
