#pragma once
// One day's OpenAI usage of one model: a row of the organisation usage answer and of the usage cache.
#include <cstdint>
#include <string>

namespace mb {

struct OpenAIRec {
  std::int64_t ts = 0;  // start of the day bucket, Unix seconds (UTC)
  std::string model;    // as the API names it, not normalised
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t cache_read = 0;  // cached input tokens
  friend bool operator==(const OpenAIRec&, const OpenAIRec&) = default;
};

// An error text meant for the user (the key field of the popup shows it).
struct OpenAIError {
  std::string message;
  friend bool operator==(const OpenAIError&, const OpenAIError&) = default;
};

}  // namespace mb
