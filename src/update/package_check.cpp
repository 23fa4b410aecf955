#include "update/package_check.h"

#include <elf.h>

#include <cstring>

namespace mb {
namespace {

std::string class_name(std::uint8_t value) {
  switch (value) {
    case ELFCLASS32:
      return "32-bit";
    case ELFCLASS64:
      return "64-bit";
    default:
      return "class " + std::to_string(value);
  }
}

std::string byte_order_name(std::uint8_t value) {
  switch (value) {
    case ELFDATA2LSB:
      return "little-endian";
    case ELFDATA2MSB:
      return "big-endian";
    default:
      return "byte order " + std::to_string(value);
  }
}

std::string machine_name(std::uint16_t value) {
  switch (value) {
    case EM_X86_64:
      return "x86-64";
    case EM_AARCH64:
      return "aarch64";
    case EM_386:
      return "i386";
    case EM_ARM:
      return "arm";
    case EM_RISCV:
      return "riscv";
    default:
      return "machine " + std::to_string(value);
  }
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at, std::uint8_t byte_order) {
  const auto lo = static_cast<std::uint8_t>(bytes[at]), hi = static_cast<std::uint8_t>(bytes[at + 1]);
  return byte_order == ELFDATA2MSB ? static_cast<std::uint16_t>(lo << 8 | hi)
                                   : static_cast<std::uint16_t>(hi << 8 | lo);
}

}  // namespace

ElfTarget running_elf_target() {
#if defined(__x86_64__)
  return {ELFCLASS64, ELFDATA2LSB, EM_X86_64};
#elif defined(__aarch64__)
  return {ELFCLASS64, ELFDATA2LSB, EM_AARCH64};
#else
#error "no update packages are built for this machine"
#endif
}

std::optional<std::string> check_executable_package(std::string_view bytes, const ElfTarget& target) {
  if (bytes.empty()) return std::string(kPackageEmptyText);
  // e_ident, then e_type and e_machine: the first 20 bytes of either class's header.
  if (bytes.size() < EI_NIDENT + 4 || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    return std::string(kPackageNotElfText);
  }
  const auto elf_class = static_cast<std::uint8_t>(bytes[EI_CLASS]);
  const auto byte_order = static_cast<std::uint8_t>(bytes[EI_DATA]);
  const std::uint16_t type = read_u16(bytes, EI_NIDENT, byte_order);
  const std::uint16_t machine = read_u16(bytes, EI_NIDENT + 2, byte_order);
  const std::size_t header_size = elf_class == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if (elf_class != target.elf_class || byte_order != target.byte_order || machine != target.machine) {
    return std::string(kPackageWrongMachinePrefix) + class_name(elf_class) + " " +
           byte_order_name(byte_order) + " " + machine_name(machine) + ", this machine runs " +
           class_name(target.elf_class) + " " + byte_order_name(target.byte_order) + " " +
           machine_name(target.machine);
  }
  if (bytes.size() < header_size) return std::string(kPackageNotElfText);
  if (type != ET_EXEC && type != ET_DYN) {
    const std::string name = type == ET_REL    ? "relocatable object"
                             : type == ET_CORE ? "core dump"
                                               : std::to_string(type);
    return std::string(kPackageNotExecutablePrefix) + name;
  }
  return std::nullopt;
}

}  // namespace mb
