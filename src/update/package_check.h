#pragma once
// What a verified package must be before it may take the executable's place: a program this machine
// can start. A signature says who made a file, not that the file is the program for this machine.
#include <cstddef>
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
inline constexpr std::string_view kPackageSharedLibraryText =
    "the update package is not an executable program: it is a shared library (position-independent, "
    "without an interpreter)";
// What keeps Linux from starting it follows: e.g. "it has no program headers".
inline constexpr std::string_view kPackageCannotStartPrefix =
    "the update package is not a program this machine can start: ";

// The largest program header table a package may have: Linux loads no program with a larger one (at
// most 1170 headers of 64-bit programs).
inline constexpr std::size_t kMaxProgramHeaderTableBytes = 64 * 1024;

// Nothing when `bytes` are an executable (fixed-address or position-independent) for `target` that Linux
// can start; otherwise the refusal text. Read are the ELF header, the program header table (it must lie
// inside `bytes`, with entries of the class's size and at most kMaxProgramHeaderTableBytes), its
// loadable segments (at least one, each inside `bytes`), and for a position-independent file its
// interpreter's path (PT_INTERP, inside `bytes` and ending in a zero byte): without one it is a shared
// library, not a program.
std::optional<std::string> check_executable_package(std::string_view bytes,
                                                    const ElfTarget& target = running_elf_target());

}  // namespace mb
