#pragma once
// Brotli streams for tests of the embedded files, made with the library's encoder (test-only).
#include <cstdint>
#include <string_view>
#include <vector>

namespace mb::test {

// The bytes compressed as one brotli stream, at the highest quality as the build step stores them.
std::vector<std::uint8_t> brotli_compress(std::string_view bytes);

}  // namespace mb::test
