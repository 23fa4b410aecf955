#pragma once
// The bytes of a small ELF file: a 64-byte header (ELF64 layout) followed by `tail`. Enough for a check
// that reads the header; nothing can run it.
#include <cstdint>
#include <string>
#include <string_view>

namespace mb::test {

struct ElfHeader {
  std::uint8_t elf_class = 2;   // ELFCLASS64
  std::uint8_t byte_order = 1;  // ELFDATA2LSB
  std::uint16_t type = 3;       // ET_DYN: a position-independent executable
  std::uint16_t machine = 0;    // e.g. EM_X86_64 (62), EM_AARCH64 (183)
};

std::string elf_image(const ElfHeader& header, std::string_view tail = "");

}  // namespace mb::test
