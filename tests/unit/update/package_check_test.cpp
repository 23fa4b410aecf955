#include "update/package_check.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/elf_image.h"

namespace mb {
namespace {

using test::elf_image;
using test::ElfHeader;

constexpr ElfTarget kX86_64{ELFCLASS64, ELFDATA2LSB, EM_X86_64};
constexpr ElfTarget kAarch64{ELFCLASS64, ELFDATA2LSB, EM_AARCH64};

TEST(PackageCheck, OnlyAnExecutableForThisMachinePasses) {
  struct Case {
    std::string_view name;
    std::string bytes;
    ElfTarget target;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"position-independent x86-64", elf_image({2, 1, ET_DYN, EM_X86_64}, "code"), kX86_64, ""},
      {"fixed-address x86-64", elf_image({2, 1, ET_EXEC, EM_X86_64}), kX86_64, ""},
      {"aarch64 on aarch64", elf_image({2, 1, ET_DYN, EM_AARCH64}), kAarch64, ""},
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
      {"a cut header", elf_image({2, 1, ET_DYN, EM_X86_64}).substr(0, 40), kX86_64,
       std::string(kPackageNotElfText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_executable_package(c.bytes, c.target).value_or(""), c.error);
  }
}

TEST(PackageCheck, ThisProgramsOwnFileIsAnExecutableForThisMachine) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(check_executable_package(bytes), std::nullopt);
}

}  // namespace
}  // namespace mb
