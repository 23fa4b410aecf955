#pragma once
// What the process holds in memory, for the benchmarks that report it.
#include <cstddef>
#include <cstdint>

namespace mb::bench {

// Heap blocks in use on every arena, the large mapped ones (a long record list) included.
std::size_t heap_in_use();

// Peak resident memory of the process so far (VmHWM), in bytes; 0 when it cannot be read.
std::uint64_t peak_rss();

}  // namespace mb::bench
