#pragma once
// Turns the Claude Code and OpenClaw logs into usage records.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ledger/local_time.h"
#include "ledger/usage_record.h"
#include "store/data_files.h"

namespace mb {

struct TokenCounts {
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t cache_write = 0;
  std::int64_t cache_write_1h = 0;
  std::int64_t cache_read = 0;
  friend bool operator==(const TokenCounts&, const TokenCounts&) = default;
};

// The five counts of a usage object; zeros for anything that is not an object.
TokenCounts read_token_counts(simdjson::dom::element usage);

// How a parse uses the machine; the records do not depend on it.
struct ParseOptions {
  unsigned threads = 0;                              // files read at once; 0: one per hardware thread
  std::size_t chunk_bytes = std::size_t{256} << 10;  // each file is read in pieces of this size
};

// Every record of every log below the root, in walk order: one record per message id, with the counts
// of its most complete streamed snapshot (see record_merger.h). Equal model and project texts share one
// copy. Never fail: what cannot be read is skipped.
std::vector<UsageRecord> parse_claude_code_logs(const Folders& folders, const TimeZone& zone,
                                                const ParseOptions& options = {});
std::vector<UsageRecord> parse_openclaw_logs(const Folders& folders, const TimeZone& zone,
                                             const ParseOptions& options = {});

}  // namespace mb
