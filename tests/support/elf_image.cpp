/*
 * Builds a minimal ELF image in memory: a zero-filled header and program header table, then the
 * interpreter path and the caller's tail, with the fields written afterwards at offsets taken from
 * the system's elf.h structs. put_uint writes each multi-byte field in the header's byte order, so
 * one builder covers the 32-bit and 64-bit layouts in either endianness.
 */
#include "support/elf_image.h"

#include <elf.h>

#include <cstddef>

namespace mb::test {

void put_uint(std::string& bytes, std::size_t at, std::size_t size, std::uint64_t value,
              std::uint8_t byte_order) {
  for (std::size_t i = 0; i < size; ++i) {
    // Big-endian puts the least significant byte at the highest address; e.g. value 0x0102 of size
    // 2 at 10 writes 0x01 at 10 and 0x02 at 11 under MSB, and the reverse under LSB.
    const std::size_t to = byte_order == ELFDATA2MSB ? at + size - 1 - i : at + i;
    bytes[to] = static_cast<char>(value >> (8 * i) & 0xff);
  }
}

std::string elf_image(const ElfHeader& header, std::string_view tail) {
  const bool wide = header.elf_class == ELFCLASS64;
  const std::size_t header_size = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  const std::size_t entry_size = wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  const std::size_t word = wide ? 8 : 4;
  const std::size_t table_size = header.segments.size() * entry_size;
  // The path starts right after the table; e.g. 64-bit with two segments gives 64 + 2 * 56 = 176.
  const std::size_t interpreter_at = header_size + table_size;
  const std::size_t interpreter_size = kElfInterpreter.size() + 1;  // with its zero byte

  // The zero fill reserves the header and table space and leaves every field not written below at
  // zero.
  std::string bytes(interpreter_at, '\0');
  bytes += kElfInterpreter;
  bytes += '\0';
  bytes += tail;
  const auto put = [&](std::size_t at, std::size_t size, std::uint64_t value) {
    put_uint(bytes, at, size, value, header.byte_order);
  };

  bytes[EI_MAG0] = ELFMAG0;
  bytes[EI_MAG1] = ELFMAG1;
  bytes[EI_MAG2] = ELFMAG2;
  bytes[EI_MAG3] = ELFMAG3;
  bytes[EI_CLASS] = static_cast<char>(header.elf_class);
  bytes[EI_DATA] = static_cast<char>(header.byte_order);
  bytes[EI_VERSION] = EV_CURRENT;
  // e_type, e_machine and e_version sit alike in both classes; what follows e_entry is a word later in
  // the 64-bit layout.
  put(offsetof(Elf64_Ehdr, e_type), 2, header.type);
  put(offsetof(Elf64_Ehdr, e_machine), 2, header.machine);
  put(offsetof(Elf64_Ehdr, e_version), 4, EV_CURRENT);
  if (wide) {
    // e_phoff stays zero when there is no table, as for a file without program headers.
    put(offsetof(Elf64_Ehdr, e_phoff), 8, header.segments.empty() ? 0 : header_size);
    put(offsetof(Elf64_Ehdr, e_ehsize), 2, header_size);
    put(offsetof(Elf64_Ehdr, e_phentsize), 2, entry_size);
    put(offsetof(Elf64_Ehdr, e_phnum), 2, header.segments.size());
  } else {
    put(offsetof(Elf32_Ehdr, e_phoff), 4, header.segments.empty() ? 0 : header_size);
    put(offsetof(Elf32_Ehdr, e_ehsize), 2, header_size);
    put(offsetof(Elf32_Ehdr, e_phentsize), 2, entry_size);
    put(offsetof(Elf32_Ehdr, e_phnum), 2, header.segments.size());
  }

  for (std::size_t i = 0; i < header.segments.size(); ++i) {
    const std::size_t entry = header_size + i * entry_size;
    const std::uint32_t type = header.segments[i];
    const bool interpreter = type == PT_INTERP;
    const std::uint64_t offset = interpreter ? interpreter_at : 0;
    // Every non-interpreter segment spans the whole file from offset 0, tail included, because
    // bytes already holds everything at this point.
    const std::uint64_t size = interpreter ? interpreter_size : bytes.size();
    put(entry + (wide ? offsetof(Elf64_Phdr, p_type) : offsetof(Elf32_Phdr, p_type)), 4, type);
    put(entry + (wide ? offsetof(Elf64_Phdr, p_flags) : offsetof(Elf32_Phdr, p_flags)), 4,
        interpreter ? PF_R : PF_R | PF_X);
    put(entry + (wide ? offsetof(Elf64_Phdr, p_offset) : offsetof(Elf32_Phdr, p_offset)), word, offset);
    // The virtual and physical addresses are set equal to the file offset.
    put(entry + (wide ? offsetof(Elf64_Phdr, p_vaddr) : offsetof(Elf32_Phdr, p_vaddr)), word, offset);
    put(entry + (wide ? offsetof(Elf64_Phdr, p_paddr) : offsetof(Elf32_Phdr, p_paddr)), word, offset);
    put(entry + (wide ? offsetof(Elf64_Phdr, p_filesz) : offsetof(Elf32_Phdr, p_filesz)), word, size);
    put(entry + (wide ? offsetof(Elf64_Phdr, p_memsz) : offsetof(Elf32_Phdr, p_memsz)), word, size);
    put(entry + (wide ? offsetof(Elf64_Phdr, p_align) : offsetof(Elf32_Phdr, p_align)), word,
        interpreter ? 1 : 0x1000);
  }
  return bytes;
}

}  // namespace mb::test
