#include "ledger/records_cache.h"

#include <malloc.h>

#include <utility>

#include "ledger/log_ledger.h"

namespace mb {

namespace {

// The cache keeps every parsed record in memory for the life of the process; a record must stay
// well under 100 bytes (its texts are shared, not copied).
static_assert(sizeof(UsageRecord) <= 96, "a cached UsageRecord grew; keep it under 100 bytes");

constexpr std::size_t kTrimAfterFiles = 32;

}  // namespace

RecordsCache::RecordsCache() : ledger_(std::make_unique<LogLedger>()) {}

RecordsCache::~RecordsCache() = default;

UsageRecords RecordsCache::load(const Folders& folders, const TimeZone& zone, const RefreshLogs& refresh) {
  // Walking and hashing need no lock.
  const LogScan scan = scan_logs(folders);
  const std::uint64_t signature = log_signature(scan.stamps);

  ++waiting_;
  std::unique_lock lock(mutex_);
  --waiting_;
  if (broken_) {
    lock.unlock();
    LogLedger own;
    return UsageRecords(refresh(folders, zone, scan, own));
  }
  if (slot_ && slot_->signature == signature && slot_->zone == zone) return UsageRecords(slot_->records);
  try {
    const bool first = !slot_;
    UsageRecords::Shared records = refresh(folders, zone, scan, *ledger_);
    slot_ = Slot{signature, zone, records};
    // A refresh that read much leaves its buffers, freed by now, in the arenas of the threads that
    // read; a long-running process hands those pages back instead of keeping them till the next one.
    if (first || ledger_->last_reads().files >= kTrimAfterFiles) malloc_trim(0);
    return UsageRecords(std::move(records));
  } catch (...) {
    broken_ = true;
    slot_.reset();
    ledger_.reset();
    throw;
  }
}

bool RecordsCache::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

std::size_t RecordsCache::waiting() const {
  return waiting_;
}

RecordsCache& records_cache() {
  // Never destroyed: detached worker threads may still be loading when the process exits.
  static RecordsCache* const cache = new RecordsCache;
  return *cache;
}

}  // namespace mb
