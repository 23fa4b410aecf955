/*
 * Reads heap use from glibc's mallinfo2 and peak resident memory from the process's /proc status
 * file.
 */
#include "support/memory_use.h"

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace mb::bench {

std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::uint64_t peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is reported in kB: the number after the six-character tag is parsed, leading spaces
    // skipped, and scaled to bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

}  // namespace mb::bench
