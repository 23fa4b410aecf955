/*
 * Decides whether a byte buffer is an ELF program the running machine could start, returning a
 * refusal text for the first problem found. check_executable_package reads the identification
 * bytes, type and machine and compares them with an ElfTarget, by default the one
 * running_elf_target fixes at compile time. It then hands the matching class's ElfLayout to
 * check_program_headers. That function reads the program header table through read_uint, which
 * follows the file's byte order, and checks with the overflow-free inside that loadable segments
 * and the interpreter path lie within the buffer. The name helpers only turn numbers into words
 * for the refusal texts.
 */
#include "update/package_check.h"

#include <elf.h>

#include <cstddef>
#include <cstring>
#include <utility>

namespace mb {
namespace {

// Values without a name keep their number in the text.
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

// The unsigned number of `size` bytes at `at`, which the caller has found inside `bytes`.
std::uint64_t read_uint(std::string_view bytes, std::size_t at, std::size_t size, std::uint8_t byte_order) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Example: bytes 34 12 read as 2 bytes little-endian take index at+1 first, giving 0x12 and
    // then 0x1234; big-endian gives 0x3412.
    const std::size_t from = byte_order == ELFDATA2MSB ? at + i : at + size - 1 - i;
    value = value << 8 | static_cast<std::uint8_t>(bytes[from]);
  }
  return value;
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at, std::uint8_t byte_order) {
  return static_cast<std::uint16_t>(read_uint(bytes, at, 2, byte_order));
}

// Where a class's headers keep what the check reads.
struct ElfLayout {
  // The *_at fields up to phnum_at are offsets in the ELF header, the p_*_at ones offsets in one
  // program header; word_size is 8 for 64-bit and 4 for 32-bit files, so one reading routine
  // serves both.
  std::size_t header_size;
  std::size_t word_size;  // of addresses, offsets and sizes
  std::size_t phoff_at, phentsize_at, phnum_at;
  std::size_t entry_size;  // of one program header
  std::size_t p_type_at, p_offset_at, p_filesz_at;
};

// Both layouts come from the system's elf.h structs: 64-byte file and 56-byte program headers for
// 64-bit, 52 and 32 for 32-bit.
constexpr ElfLayout kElf64{sizeof(Elf64_Ehdr),
                           sizeof(Elf64_Off),
                           offsetof(Elf64_Ehdr, e_phoff),
                           offsetof(Elf64_Ehdr, e_phentsize),
                           offsetof(Elf64_Ehdr, e_phnum),
                           sizeof(Elf64_Phdr),
                           offsetof(Elf64_Phdr, p_type),
                           offsetof(Elf64_Phdr, p_offset),
                           offsetof(Elf64_Phdr, p_filesz)};
constexpr ElfLayout kElf32{sizeof(Elf32_Ehdr),
                           sizeof(Elf32_Off),
                           offsetof(Elf32_Ehdr, e_phoff),
                           offsetof(Elf32_Ehdr, e_phentsize),
                           offsetof(Elf32_Ehdr, e_phnum),
                           sizeof(Elf32_Phdr),
                           offsetof(Elf32_Phdr, p_type),
                           offsetof(Elf32_Phdr, p_offset),
                           offsetof(Elf32_Phdr, p_filesz)};

// Whether `size` bytes at `offset` lie inside a file of `file_size` bytes; safe from overflow.
bool inside(std::uint64_t offset, std::uint64_t size, std::size_t file_size) {
  // Subtracting instead of adding avoids overflow: offset 8192, size 4096 in a 10000-byte file
  // gives 4096 > 1808, outside; an offset beyond the file fails the first test before the
  // subtraction could wrap.
  return offset <= file_size && size <= file_size - offset;
}

std::string cannot_start(std::string_view reason) {
  return std::string(kPackageCannotStartPrefix) + std::string(reason);
}

// "a loadable segment (4096 bytes at offset 8192) runs past the end of the file (5000 bytes)".
std::string past_the_end(std::string_view what, std::uint64_t offset, std::uint64_t size,
                         std::size_t file_size) {
  return cannot_start(std::string(what) + " (" + std::to_string(size) + " bytes at offset " +
                      std::to_string(offset) + ") runs past the end of the file (" +
                      std::to_string(file_size) + " bytes)");
}

// The refusal text when the program headers of an ELF file whose header was found right do not make a
// program Linux can start.
std::optional<std::string> check_program_headers(std::string_view bytes, const ElfLayout& layout,
                                                 std::uint8_t byte_order, std::uint16_t type) {
  // Read without a size check: the caller has already made sure the whole class header lies in
  // `bytes`.
  const std::uint64_t phoff = read_uint(bytes, layout.phoff_at, layout.word_size, byte_order);
  const std::uint16_t phentsize = read_u16(bytes, layout.phentsize_at, byte_order);
  const std::uint16_t phnum = read_u16(bytes, layout.phnum_at, byte_order);
  if (phnum == PN_XNUM) {
    return cannot_start(
        "its number of program headers is kept in a section header (PN_XNUM), which Linux "
        "does not read");
  }
  if (phnum == 0) return cannot_start("it has no program headers");
  // Any other entry size would misplace every field read below, so only the class's own size is
  // accepted.
  if (phentsize != layout.entry_size) {
    return cannot_start("its program headers are " + std::to_string(phentsize) + " bytes each, not " +
                        std::to_string(layout.entry_size));
  }
  // At most 65534 headers of at most 56 bytes: no overflow.
  const std::size_t table_size = std::size_t{phnum} * layout.entry_size;
  // Example: 1200 entries of 56 bytes are 67,200 bytes, over 65,536, and the text names 65,536 /
  // 56 = 1170 as the limit.
  if (table_size > kMaxProgramHeaderTableBytes) {
    return cannot_start("it has " + std::to_string(phnum) + " program headers, more than the " +
                        std::to_string(kMaxProgramHeaderTableBytes / layout.entry_size) + " Linux loads");
  }
  // From here every entry read in the loop lies inside `bytes`, and phoff fits in size_t.
  if (!inside(phoff, table_size, bytes.size())) {
    return past_the_end("its program header table", phoff, table_size, bytes.size());
  }

  std::size_t loads = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> interpreter;  // offset and size
  // end cannot overflow because the whole table was found inside the buffer.
  for (std::size_t entry = static_cast<std::size_t>(phoff), end = entry + table_size; entry < end;
       entry += layout.entry_size) {
    const auto p_type = read_uint(bytes, entry + layout.p_type_at, 4, byte_order);
    // p_type is 4 bytes in both classes; entries of other types are not examined.
    if (p_type != PT_LOAD && p_type != PT_INTERP) continue;
    const std::uint64_t offset = read_uint(bytes, entry + layout.p_offset_at, layout.word_size, byte_order);
    const std::uint64_t size = read_uint(bytes, entry + layout.p_filesz_at, layout.word_size, byte_order);
    if (p_type == PT_INTERP) {
      // Only the first PT_INTERP is kept; later ones are skipped without any check.
      if (!interpreter) interpreter.emplace(offset, size);
      continue;
    }
    // A segment of memory alone (size 0) reads nothing of the file.
    if (size != 0 && !inside(offset, size, bytes.size())) {
      return past_the_end("a loadable segment", offset, size, bytes.size());
    }
    // A zero-size loadable segment still counts although nothing of the file is read for it.
    ++loads;
  }
  if (loads == 0) return cannot_start("it has no loadable segment (PT_LOAD)");
  // A position-independent file without an interpreter is reported as a shared library; an ET_EXEC
  // without one passes as a static program.
  if (type == ET_DYN && !interpreter) return std::string(kPackageSharedLibraryText);
  if (interpreter) {
    const auto [offset, size] = *interpreter;
    // Example: offset 792 and size 28 must end within the file, and the byte at 792 + 28 - 1 = 819
    // must be zero.
    if (!inside(offset, size, bytes.size())) {
      return past_the_end("its interpreter's path (PT_INTERP)", offset, size, bytes.size());
    }
    // As Linux reads it: at least one character and the terminating zero.
    if (size < 2 || bytes[static_cast<std::size_t>(offset + size - 1)] != '\0') {
      return cannot_start("its interpreter's path (PT_INTERP) does not end in a zero byte");
    }
  }
  return std::nullopt;
}

}  // namespace

// The target is fixed when the program is compiled; builds for any other machine stop at the
// #error.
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
  // An empty buffer gets its own text before the header test.
  if (bytes.empty()) return std::string(kPackageEmptyText);
  // e_ident, then e_type and e_machine: the first 20 bytes of either class's header.
  if (bytes.size() < EI_NIDENT + 4 || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    return std::string(kPackageNotElfText);
  }
  // EI_CLASS and EI_DATA lie within the identification bytes checked above; type and machine
  // follow at offsets 16 and 18.
  const auto elf_class = static_cast<std::uint8_t>(bytes[EI_CLASS]);
  const auto byte_order = static_cast<std::uint8_t>(bytes[EI_DATA]);
  const std::uint16_t type = read_u16(bytes, EI_NIDENT, byte_order);
  const std::uint16_t machine = read_u16(bytes, EI_NIDENT + 2, byte_order);
  // Picked before the class is compared: any class but 64-bit takes the 32-bit layout, and the
  // target comparison then refuses what does not match.
  const std::size_t header_size = (elf_class == ELFCLASS64 ? kElf64 : kElf32).header_size;
  // All three must match; e.g. a 64-bit little-endian aarch64 package on x86-64 gives "…: 64-bit
  // little-endian aarch64, this machine runs 64-bit little-endian x86-64".
  if (elf_class != target.elf_class || byte_order != target.byte_order || machine != target.machine) {
    return std::string(kPackageWrongMachinePrefix) + class_name(elf_class) + " " +
           byte_order_name(byte_order) + " " + machine_name(machine) + ", this machine runs " +
           class_name(target.elf_class) + " " + byte_order_name(target.byte_order) + " " +
           machine_name(target.machine);
  }
  // The machine test needs only 20 bytes; the class's full header must be present before its
  // program-header fields are read, and a shorter file counts as having no ELF header.
  if (bytes.size() < header_size) return std::string(kPackageNotElfText);
  // Only ET_EXEC and ET_DYN go on; ET_REL and ET_CORE are named, any other type appears as its
  // number.
  if (type != ET_EXEC && type != ET_DYN) {
    const std::string name = type == ET_REL    ? "relocatable object"
                             : type == ET_CORE ? "core dump"
                                               : std::to_string(type);
    return std::string(kPackageNotExecutablePrefix) + name;
  }
  // The layout follows the class, which by now equals the target's.
  return check_program_headers(bytes, elf_class == ELFCLASS64 ? kElf64 : kElf32, byte_order, type);
}

}  // namespace mb
