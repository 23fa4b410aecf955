// Feeds arbitrary bytes to the walk of the usage API's answer, as the HTTP client would hand them over
// (made valid UTF-8 first). A row is only ever made of a result whose counts do not sum to zero, and
// every row survives the usage cache. The same bytes, as the body of an error status, must give an
// excerpt of at most 80 bytes that is a whole-character prefix of the redacted body.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/utf8.h"
#include "openai/usage_cache.h"
#include "openai/usage_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = mb::json::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));

  const mb::FetchResult result = mb::read_openai_usage_answer(body);
  if (const auto* rows = std::get_if<mb::OpenAIRows>(&result)) {
    for (const mb::OpenAIRec& row : *rows) {
      const std::uint64_t sum = static_cast<std::uint64_t>(row.input) +
                                static_cast<std::uint64_t>(row.output) +
                                static_cast<std::uint64_t>(row.cache_read);
      if (sum == 0) std::abort();
    }
    const auto cached = mb::read_openai_rec_list(mb::serialize_openai_rec_list(*rows));
    const auto* back = std::get_if<std::vector<mb::OpenAIRec>>(&cached);
    if (!back || *back != *rows) std::abort();
  } else if (std::get<mb::OpenAIError>(result).message.empty()) {
    std::abort();
  }

  // The first few bytes play the key, so that redaction meets its key inside the body now and then.
  // Keys are text, so the piece ends at a character boundary.
  std::size_t key_size = std::min<std::size_t>(body.size(), size > 0 ? data[0] % 8 : 0);
  while (key_size > 0 && key_size < body.size() &&
         (static_cast<unsigned char>(body[key_size]) & 0xC0) == 0x80) {
    --key_size;
  }
  const std::string key = body.substr(0, key_size);
  const std::string excerpt = mb::error_body_excerpt(body, key);
  if (excerpt.size() > mb::kErrorBodyExcerptBytes || !mb::json::valid_utf8(excerpt)) std::abort();
  if (key.empty() && body.compare(0, excerpt.size(), excerpt) != 0) std::abort();
  if (key.empty() && excerpt.size() < body.size() && excerpt.size() + 4 <= mb::kErrorBodyExcerptBytes)
    std::abort();
  return 0;
}
