/*
 * Checks check_executable_package, which reads a candidate package's bytes as an ELF file and
 * answers nullopt when it could start on a given ElfTarget, or an error text otherwise. Test
 * images come from elf_image and are then corrupted at chosen byte offsets by spoiled, so each
 * case breaks one field of an otherwise good program. Expected texts reuse the prefix constants of
 * package_check.h, and the sizes and offsets quoted in them fix how the checker reports a fault. A
 * last test runs the checker on the test binary itself.
 */
#include "update/package_check.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "support/elf_image.h"

namespace mb {
namespace {

using test::elf_image;
using test::ElfHeader;

// Each target gives class, byte order and machine, the three header fields the checker compares
// against the package and names in its wrong-machine message.
constexpr ElfTarget kX86_64{ELFCLASS64, ELFDATA2LSB, EM_X86_64};
constexpr ElfTarget kAarch64{ELFCLASS64, ELFDATA2LSB, EM_AARCH64};

// These two add a 32-bit and a big-endian machine, so that a matching image of either kind is
// shown to pass and not only the 64-bit little-endian one.
constexpr ElfTarget kI386{ELFCLASS32, ELFDATA2LSB, EM_386};
constexpr ElfTarget kS390x{ELFCLASS64, ELFDATA2MSB, EM_S390};

// Where the test images keep their fields: the 64-bit layout, the ELF header followed by its table.
constexpr std::size_t kFirstHeader = sizeof(Elf64_Ehdr);
// In x86_64_program this is the PT_LOAD entry: 64 header bytes plus one 56-byte program header put
// it at offset 120, while kFirstHeader is the PT_INTERP entry.
constexpr std::size_t kSecondHeader = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
// Only images built with three program headers reach this entry; in the two-header program, offset
// 176 is where the interpreter path begins.
constexpr std::size_t kThirdHeader = sizeof(Elf64_Ehdr) + 2 * sizeof(Elf64_Phdr);

// A position-independent x86-64 program: its program headers, PT_INTERP then PT_LOAD.
std::string x86_64_program() {
  // The 2 and 1 are the raw values of ELFCLASS64 and ELFDATA2LSB.
  return elf_image({2, 1, ET_DYN, EM_X86_64}, "code");
}

// The image with `size` bytes at `at` set to `value`.
std::string spoiled(std::string bytes, std::size_t at, std::size_t size, std::uint64_t value) {
  // bytes is taken by value, so the caller's image stays untouched and calls can nest, as in the
  // case that changes two fields of the third header.
  test::put_uint(bytes, at, size, value);
  return bytes;
}

// Always corrupts a fresh x86_64_program, so such a case differs from the good program in one
// field only.
std::string spoiled(std::size_t at, std::size_t size, std::uint64_t value) {
  return spoiled(x86_64_program(), at, size, value);
}

// Most layout failures below share kPackageCannotStartPrefix; only the reason after it differs.
std::string cannot_start(std::string_view reason) {
  return std::string(kPackageCannotStartPrefix) + std::string(reason);
}

TEST(PackageCheck, OnlyAnExecutableForThisMachinePasses) {
  struct Case {
    std::string_view name;
    std::string bytes;
    ElfTarget target;
    std::string error;  // empty: accepted
  };
  // Read from a real image so the expected messages follow whatever size elf_image produces;
  // cutting one byte, for example, leaves program_size - 1 bytes while the PT_LOAD entry still
  // claims program_size bytes at offset 0.
  const std::size_t program_size = x86_64_program().size();
  // Worked numbers behind the messages: two 56-byte headers make the 112-byte table at offset 64,
  // which files of 64 or 100 bytes cannot hold; 1000 headers need 56000 bytes; ~0 - 8 is
  // 18446744073709551607, where adding 112 would wrap, yet the table is still reported past the
  // end; a PT_LOAD with p_filesz 0 may sit at 2^40, since it needs no file bytes; and a PT_INTERP
  // p_filesz equal to the path's length leaves out its zero byte.
  const Case cases[] = {
      {"position-independent x86-64", x86_64_program(), kX86_64, ""},
      {"fixed-address x86-64", elf_image({2, 1, ET_EXEC, EM_X86_64}), kX86_64, ""},
      {"static fixed-address x86-64", elf_image({2, 1, ET_EXEC, EM_X86_64, {PT_LOAD}}), kX86_64, ""},
      {"aarch64 on aarch64", elf_image({2, 1, ET_DYN, EM_AARCH64}), kAarch64, ""},
      {"32-bit on a 32-bit machine", elf_image({1, 1, ET_DYN, EM_386}), kI386, ""},
      {"big-endian on a big-endian machine", elf_image({2, 2, ET_DYN, EM_S390}), kS390x, ""},
      {"a segment of memory alone, placed past the end",
       spoiled(spoiled(elf_image({2, 1, ET_DYN, EM_X86_64, {PT_INTERP, PT_LOAD, PT_LOAD}}),
                       kThirdHeader + offsetof(Elf64_Phdr, p_offset), 8, std::uint64_t{1} << 40),
               kThirdHeader + offsetof(Elf64_Phdr, p_filesz), 8, 0),
       kX86_64, ""},
      {"empty", "", kX86_64, std::string(kPackageEmptyText)},
      {"a text file", "#!/bin/sh\necho 0.6.4\n", kX86_64, std::string(kPackageNotElfText)},
      {"only the magic",
       "\x7f"
       "ELF",
       kX86_64, std::string(kPackageNotElfText)},
      {"aarch64 on x86-64", elf_image({2, 1, ET_DYN, EM_AARCH64}), kX86_64,
       std::string(kPackageWrongMachinePrefix) +
           "64-bit little-endian aarch64, this machine runs 64-bit little-endian x86-64"},
      {"x86-64 on aarch64", elf_image({2, 1, ET_EXEC, EM_X86_64}), kAarch64,
       std::string(kPackageWrongMachinePrefix) +
           "64-bit little-endian x86-64, this machine runs 64-bit little-endian aarch64"},
      {"32-bit", elf_image({1, 1, ET_EXEC, EM_386}), kX86_64,
       std::string(kPackageWrongMachinePrefix) +
           "32-bit little-endian i386, this machine runs 64-bit little-endian x86-64"},
      {"big-endian", elf_image({2, 2, ET_EXEC, EM_X86_64}), kX86_64,
       std::string(kPackageWrongMachinePrefix) +
           "64-bit big-endian x86-64, this machine runs 64-bit little-endian x86-64"},
      {"an object file", elf_image({2, 1, ET_REL, EM_X86_64}), kX86_64,
       std::string(kPackageNotExecutablePrefix) + "relocatable object"},
      {"a core dump", elf_image({2, 1, ET_CORE, EM_X86_64}), kX86_64,
       std::string(kPackageNotExecutablePrefix) + "core dump"},
      {"a cut header", x86_64_program().substr(0, 40), kX86_64, std::string(kPackageNotElfText)},
      // A header that reads right, but a file Linux does not start.
      {"a shared library", elf_image({2, 1, ET_DYN, EM_X86_64, {PT_LOAD, PT_DYNAMIC}}), kX86_64,
       std::string(kPackageSharedLibraryText)},
      {"the header alone", x86_64_program().substr(0, 64), kX86_64,
       cannot_start("its program header table (112 bytes at offset 64) runs past the end of the file "
                    "(64 bytes)")},
      {"a program cut to 100 bytes", x86_64_program().substr(0, 100), kX86_64,
       cannot_start("its program header table (112 bytes at offset 64) runs past the end of the file "
                    "(100 bytes)")},
      {"a program cut after its program headers", x86_64_program().substr(0, program_size - 1), kX86_64,
       cannot_start("a loadable segment (" + std::to_string(program_size) +
                    " bytes at offset 0) runs past the end of the file (" + std::to_string(program_size - 1) +
                    " bytes)")},
      {"no program headers", elf_image({2, 1, ET_EXEC, EM_X86_64, {}}, "code"), kX86_64,
       cannot_start("it has no program headers")},
      {"a program header table past the end", spoiled(offsetof(Elf64_Ehdr, e_phoff), 8, program_size - 8),
       kX86_64,
       cannot_start("its program header table (112 bytes at offset " + std::to_string(program_size - 8) +
                    ") runs past the end of the file (" + std::to_string(program_size) + " bytes)")},
      {"a program header table at an offset that overflows",
       spoiled(offsetof(Elf64_Ehdr, e_phoff), 8, ~std::uint64_t{0} - 8), kX86_64,
       cannot_start("its program header table (112 bytes at offset 18446744073709551607) runs past the end "
                    "of the file (" +
                    std::to_string(program_size) + " bytes)")},
      {"more program headers than the file holds", spoiled(offsetof(Elf64_Ehdr, e_phnum), 2, 1000), kX86_64,
       cannot_start("its program header table (56000 bytes at offset 64) runs past the end of the file (" +
                    std::to_string(program_size) + " bytes)")},
      {"more program headers than Linux loads", spoiled(offsetof(Elf64_Ehdr, e_phnum), 2, 1171), kX86_64,
       cannot_start("it has 1171 program headers, more than the 1170 Linux loads")},
      {"the count of program headers kept elsewhere (PN_XNUM)",
       spoiled(offsetof(Elf64_Ehdr, e_phnum), 2, PN_XNUM), kX86_64,
       cannot_start("its number of program headers is kept in a section header (PN_XNUM), which Linux does "
                    "not read")},
      {"program headers of another size", spoiled(offsetof(Elf64_Ehdr, e_phentsize), 2, 32), kX86_64,
       cannot_start("its program headers are 32 bytes each, not 56")},
      {"no loadable segment", elf_image({2, 1, ET_DYN, EM_X86_64, {PT_INTERP, PT_DYNAMIC}}), kX86_64,
       cannot_start("it has no loadable segment (PT_LOAD)")},
      {"a loadable segment at an offset that overflows",
       spoiled(kSecondHeader + offsetof(Elf64_Phdr, p_offset), 8, ~std::uint64_t{0}), kX86_64,
       cannot_start("a loadable segment (" + std::to_string(program_size) +
                    " bytes at offset 18446744073709551615) runs past the end of the file (" +
                    std::to_string(program_size) + " bytes)")},
      {"an interpreter past the end", spoiled(kFirstHeader + offsetof(Elf64_Phdr, p_filesz), 8, 1000),
       kX86_64,
       cannot_start("its interpreter's path (PT_INTERP) (1000 bytes at offset 176) runs past the end of the "
                    "file (" +
                    std::to_string(program_size) + " bytes)")},
      {"an interpreter without its zero byte",
       spoiled(kFirstHeader + offsetof(Elf64_Phdr, p_filesz), 8, test::kElfInterpreter.size()), kX86_64,
       cannot_start("its interpreter's path (PT_INTERP) does not end in a zero byte")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // value_or("") turns an accepted image into the empty string, so one comparison checks both
    // acceptance and the exact error text.
    EXPECT_EQ(check_executable_package(c.bytes, c.target).value_or(""), c.error);
  }
}

TEST(PackageCheck, ThisProgramsOwnFileIsAnExecutableForThisMachine) {
  // /proc/self/exe is Linux's link to the running binary, an executable built for this very
  // machine.
  std::ifstream in("/proc/self/exe", std::ios::binary);
  // The extra parentheses keep this a variable definition rather than a function declaration; the
  // iterator pair reads the whole stream.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With no target passed, the check must still accept this file, so the default target has to
  // describe the machine the tests run on.
  EXPECT_EQ(check_executable_package(bytes), std::nullopt);
}

}  // namespace
}  // namespace mb
