#include "support/elf_image.h"

namespace mb::test {

std::string elf_image(const ElfHeader& header, std::string_view tail) {
  std::string bytes(64, '\0');
  bytes[0] = '\x7f';
  bytes[1] = 'E';
  bytes[2] = 'L';
  bytes[3] = 'F';
  bytes[4] = static_cast<char>(header.elf_class);
  bytes[5] = static_cast<char>(header.byte_order);
  bytes[6] = 1;  // EV_CURRENT
  const auto put16 = [&](std::size_t at, std::uint16_t value) {
    const bool big = header.byte_order == 2;
    bytes[at] = static_cast<char>(big ? value >> 8 : value & 0xff);
    bytes[at + 1] = static_cast<char>(big ? value & 0xff : value >> 8);
  };
  put16(16, header.type);
  put16(18, header.machine);
  bytes[20] = 1;  // e_version
  bytes += tail;
  return bytes;
}

}  // namespace mb::test
