#pragma once
// One unit of agent usage, as parsed from a log or converted from an OpenAI usage row.
#include <cstdint>
#include <string_view>

#include "ledger/local_time.h"
#include "ledger/shared_text.h"

namespace mb {

enum class Source : std::uint8_t { claude_code, openclaw, openai };

// "claude_code", "openclaw" or "openai".
std::string_view source_id(Source source) noexcept;

struct UsageRecord {
  SharedText model;    // as logged, case kept; "unknown" when the log names none
  SharedText project;  // cwd's last segment / project folder, "openclaw/<agent>", or "openai"
  Source source = Source::claude_code;
  LocalTime timestamp;  // the instant with the local offset in force at it
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t cache_write = 0;     // all cache writes, five-minute and one-hour together
  std::int64_t cache_write_1h = 0;  // the one-hour part of cache_write (clamped when priced)
  std::int64_t cache_read = 0;

  friend bool operator==(const UsageRecord&, const UsageRecord&) = default;
};

}  // namespace mb
