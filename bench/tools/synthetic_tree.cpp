// synthetic-tree PROFILE MEGABYTES: writes the benchmarks' synthetic log tree below PROFILE (as a HOME),
// for benchmarks of the whole application process.
#include <cstdio>
#include <cstdlib>

#include "support/synthetic_logs.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: synthetic-tree PROFILE MEGABYTES\n");
    return 2;
  }
  const auto megabytes = std::strtoull(argv[2], nullptr, 10);
  const auto tree = mb::bench::write_synthetic_logs(argv[1], megabytes << 20);
  std::printf("%llu files, %llu bytes\n", static_cast<unsigned long long>(tree.files),
              static_cast<unsigned long long>(tree.bytes));
  return 0;
}
