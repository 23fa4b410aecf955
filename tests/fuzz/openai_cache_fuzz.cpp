// Feeds arbitrary bytes to the strict reader of openai_usage_cache.json. Whatever it accepts must be
// written back in the compact form and read again unchanged; the compact form of what was read must
// itself be a fixed point of write-after-read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "openai/usage_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = mb::read_openai_rec_list(text);
  const auto* rows = std::get_if<std::vector<mb::OpenAIRec>>(&read);
  if (!rows) return 0;
  const std::string written = mb::serialize_openai_rec_list(*rows);
  const auto again = mb::read_openai_rec_list(written);
  const auto* back = std::get_if<std::vector<mb::OpenAIRec>>(&again);
  if (!back || *back != *rows) std::abort();
  if (mb::serialize_openai_rec_list(*back) != written) std::abort();
  return 0;
}
