#pragma once
// The bytes of a small ELF file that passes for a program: the ELF header, the program header table right
// after it, the interpreter's path, then `tail`. Each PT_LOAD header covers the whole file and the
// PT_INTERP header the path, in the layout of the header's class and byte order. Enough for a check that
// reads the headers; nothing can run it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mb::test {

inline constexpr std::string_view kElfInterpreter = "/lib64/ld-linux-x86-64.so.2";

struct ElfHeader {
  std::uint8_t elf_class = 2;   // ELFCLASS64 (or ELFCLASS32)
  std::uint8_t byte_order = 1;  // ELFDATA2LSB (or ELFDATA2MSB)
  std::uint16_t type = 3;       // ET_DYN: a position-independent executable
  std::uint16_t machine = 0;    // e.g. EM_X86_64 (62), EM_AARCH64 (183)
  // The types of the program headers, in order: a position-independent program by default. No
  // PT_INTERP is a shared library (or a static program, as ET_EXEC); none at all, a file without a table.
  std::vector<std::uint32_t> segments = {3, 1};  // PT_INTERP, PT_LOAD
};

std::string elf_image(const ElfHeader& header, std::string_view tail = "");

// Writes the `size`-byte number `value` at `at` in `bytes`, in `byte_order`: for a test that spoils one
// field of an image.
void put_uint(std::string& bytes, std::size_t at, std::size_t size, std::uint64_t value,
              std::uint8_t byte_order = 1);

}  // namespace mb::test
