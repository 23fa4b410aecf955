#pragma once
// Parsed log records, kept until a log file's path, size or modification time changes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ledger/local_time.h"
#include "ledger/usage_record.h"
#include "ledger/usage_records.h"
#include "store/data_files.h"

namespace mb {

struct LogFileStamp {
  std::string path;         // lossy UTF-8 of the walked path
  std::uint64_t mtime = 0;  // whole seconds since the epoch, 0 before it
  std::uint64_t size = 0;
  friend auto operator<=>(const LogFileStamp&, const LogFileStamp&) = default;
};

// One stamp per entry named like a log file below the Claude Code root, then the OpenClaw root (the
// whole tree, not only the sessions folders). The entry's own metadata: a symbolic link is stamped by
// the link, a folder named like a log file is stamped too. Missing roots and unreadable entries give
// no stamps. Unsorted.
std::vector<LogFileStamp> collect_log_stamps(const Folders& folders);

// SipHash-1-3 (keys 0, 0) over: count (u64 LE), then per stamp in sorted order path bytes, 0xFF,
// mtime (u64 LE), size (u64 LE). Sorts the stamps itself.
std::uint64_t log_signature(std::vector<LogFileStamp> stamps);

// Produces every log record: the Claude Code records, then the OpenClaw records.
using ParseLogs = std::function<std::vector<UsageRecord>(const Folders&, const TimeZone&)>;

// Holds the records of the last parse with the log signature and the zone they were made with.
class RecordsCache {
 public:
  // The stored records when neither the signature nor the zone changed; otherwise parses under the
  // lock, so concurrent callers wait for one parse, and stores the result. An exception escaping the
  // parse or the store leaves the cache broken for good: it is rethrown, and from then on every call
  // parses on its own and stores nothing.
  UsageRecords load(const Folders& folders, const TimeZone& zone, const ParseLogs& parse);

  bool broken() const;

  // Callers that have walked the logs and now wait for the lock, e.g. behind a parse under way (which
  // they will then share). Lets a test prove that a second caller really arrived during a parse.
  std::size_t waiting() const;

 private:
  struct Slot {
    std::uint64_t signature;
    TimeZone zone;
    UsageRecords::Shared records;
  };

  std::atomic<std::size_t> waiting_{0};
  mutable std::mutex mutex_;
  bool broken_ = false;
  std::optional<Slot> slot_;
};

// The cache of the process, created empty on first use. The production wiring (AppServices) hands it
// to the code that reads records; nothing reaches for it on its own.
RecordsCache& records_cache();

// All Claude Code records followed by all OpenClaw records through the cache, parsed again only after
// a change. Reports no error (the parsers skip what they cannot read); a broken cache falls back to
// parsing every call.
UsageRecords load_usage_records(const Folders& folders, const TimeZone& zone, RecordsCache& cache);

}  // namespace mb
