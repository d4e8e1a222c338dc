#include "device/sdk/elf_machine.h"

#include <cstring>

#include <elf.h>

// The ELF header of the image this code is linked into, which the linker places at its start.
extern "C" const unsigned char __ehdr_start[];

namespace sdk {

namespace {

// The offset of e_machine, the same in both word sizes.
constexpr std::size_t machine_offset = 18;

}  // namespace

elf_machine elf_machine::of(const unsigned char* head, std::size_t head_size)
{
    elf_machine result;
    if (head_size < machine_offset + 2 || std::memcmp(head, ELFMAG, SELFMAG) != 0)
        return result;
    result.read = true;
    result.word_class = head[EI_CLASS];
    result.byte_order = head[EI_DATA];
    const unsigned char first = head[machine_offset];
    const unsigned char second = head[machine_offset + 1];
    result.machine =
        result.byte_order == ELFDATA2MSB ? std::uint16_t(first << 8 | second) : std::uint16_t(second << 8 | first);
    return result;
}

elf_machine elf_machine::own()
{
    return of(__ehdr_start, sizeof(Elf64_Ehdr));
}

const char* elf_machine::machine_name() const
{
    switch (machine) {
    case EM_X86_64:
        return "x86-64";
    case EM_386:
        return "x86";
    case EM_AARCH64:
        return "AArch64";
    case EM_ARM:
        return "ARM";
    case EM_RISCV:
        return "RISC-V";
    case EM_PPC64:
        return "PowerPC 64";
    case EM_PPC:
        return "PowerPC";
    case EM_MIPS:
        return "MIPS";
    case EM_S390:
        return "s390";
    case EM_SPARCV9:
        return "SPARC V9";
    case EM_SPARC:
        return "SPARC";
    case EM_IA_64:
        return "IA-64";
    case 258:  // EM_LOONGARCH, newer than some system headers
        return "LoongArch";
    default:
        return nullptr;
    }
}

}  // namespace sdk
