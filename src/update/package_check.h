#pragma once
// What a verified package must be before it may take the executable's place: a program this machine
// can start. A signature says who made a file, not that the file is the program for this machine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mb {

// The ELF identity of the programs a machine runs.
struct ElfTarget {
  std::uint8_t elf_class = 0;   // ELFCLASS64
  std::uint8_t byte_order = 0;  // ELFDATA2LSB
  std::uint16_t machine = 0;    // EM_X86_64, EM_AARCH64
};

// The target this program was built for.
ElfTarget running_elf_target();

// The refusal texts; what was found follows the prefixes.
inline constexpr std::string_view kPackageEmptyText = "the update package is empty";
inline constexpr std::string_view kPackageNotElfText =
    "the update package is not an executable program (no ELF header)";
inline constexpr std::string_view kPackageWrongMachinePrefix =
    "the update package is a program for another machine: ";
inline constexpr std::string_view kPackageNotExecutablePrefix =
    "the update package is not an executable program: its ELF type is ";

// Nothing when `bytes` start with the ELF header of an executable (fixed-address or
// position-independent) for `target`; otherwise the refusal text.
std::optional<std::string> check_executable_package(std::string_view bytes,
                                                    const ElfTarget& target = running_elf_target());

}  // namespace mb
