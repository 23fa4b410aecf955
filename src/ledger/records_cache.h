#pragma once
// Parsed log records, kept until a log file's path, size or modification time changes, and then
// brought up to date by reading only the files that changed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ledger/local_time.h"
#include "ledger/log_scan.h"
#include "ledger/usage_record.h"
#include "ledger/usage_records.h"
#include "store/data_files.h"

namespace mb {

class LogLedger;

// Brings every log record up to date: the Claude Code records, then the OpenClaw records. `scan` is the
// walk just made; `ledger` is the state the cache keeps for it between calls.
using RefreshLogs =
    std::function<UsageRecords::Shared(const Folders&, const TimeZone&, const LogScan&, LogLedger&)>;

// Holds the records of the last refresh with the log signature and the zone they were made with, and
// the per-file state that lets the next refresh read only what changed.
class RecordsCache {
 public:
  RecordsCache();
  ~RecordsCache();
  RecordsCache(const RecordsCache&) = delete;
  RecordsCache& operator=(const RecordsCache&) = delete;

  // The stored records when neither the signature nor the zone changed; otherwise refreshes under the
  // lock, so concurrent callers wait for one refresh, and stores the result. An exception escaping the
  // refresh leaves the cache broken for good: it is rethrown, and from then on every call refreshes a
  // state of its own from nothing (a full parse) and stores nothing.
  UsageRecords load(const Folders& folders, const TimeZone& zone, const RefreshLogs& refresh);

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
  std::unique_ptr<LogLedger> ledger_;
};

// The cache of the process, created empty on first use. The production wiring (AppServices) hands it
// to the code that reads records; nothing reaches for it on its own.
RecordsCache& records_cache();

// All Claude Code records followed by all OpenClaw records through the cache, read again only after
// a change and then only the files that changed. Reports no error (the parsers skip what they cannot
// read); a broken cache falls back to parsing every call.
UsageRecords load_usage_records(const Folders& folders, const TimeZone& zone, RecordsCache& cache);

}  // namespace mb
