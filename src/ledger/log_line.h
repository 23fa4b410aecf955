#pragma once
// The rules that turn one parsed log line into usage, one per log format, and the byte test that lets
// a reader skip most lines without parsing them.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ledger/local_time.h"
#include "ledger/log_parser.h"

namespace mb {

// What one line contributes before de-duplication. The views point into the parsed document.
struct LineUsage {
  TokenCounts counts;           // their four-count sum is never 0
  std::string_view id;          // empty: the line takes no part in de-duplication
  std::string_view model;       // "unknown" when the line names none
  std::string_view project;     // Claude Code: the cwd's last segment; empty: the file's own project
  std::optional<Instant> time;  // none: the line claims its id but yields no record
};

// input + output + cache_write + cache_read with two's-complement wrap-around (cache_write_1h is a
// part of cache_write and not added).
std::int64_t token_sum(const TokenCounts& counts) noexcept;

// Nothing when the line holds no usable usage (not an object, no usage, a zero sum, or, for OpenClaw,
// no assistant role).
std::optional<LineUsage> claude_code_line(simdjson::dom::element line);
std::optional<LineUsage> openclaw_line(simdjson::dom::element line);

// Both rules need a member named "usage". A key is a quoted string compared after unescaping, and each
// of the letters u, s, a, g, e can only be written as itself or as a \u00XX escape, so a line that
// holds neither the bytes "usage" with their quotes nor such an escape cannot yield anything and need
// not be parsed. (Written inside another string, the quotes would be escaped: \"usage\" is no sign.)
//
// The offset of the first place in [data, data + size) where "usage" (quotes included) or one of the
// escapes \u0075, \u0073, \u0061, \u0067, \u0065 starts and ends inside the range; size when none.
std::size_t find_usage_hint(const char* data, std::size_t size) noexcept;
// The longest such sign, in bytes.
inline constexpr std::size_t kLongestHint = 7;
inline bool may_hold_usage(std::string_view line) noexcept {
  return find_usage_hint(line.data(), line.size()) != line.size();
}

}  // namespace mb
