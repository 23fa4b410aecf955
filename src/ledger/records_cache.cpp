#include "ledger/records_cache.h"

#include <malloc.h>

#include <utility>

namespace mb {

// The cache keeps every parsed record in memory for the life of the process; a record must stay
// well under 100 bytes (its texts are shared, not copied).
static_assert(sizeof(UsageRecord) <= 96, "a cached UsageRecord grew; keep it under 100 bytes");

UsageRecords RecordsCache::load(const Folders& folders, const TimeZone& zone, const ParseLogs& parse) {
  // Walking and hashing need no lock.
  const std::uint64_t signature = log_signature(collect_log_stamps(folders));

  ++waiting_;
  std::unique_lock lock(mutex_);
  --waiting_;
  if (broken_) {
    lock.unlock();
    return UsageRecords(parse(folders, zone));
  }
  if (slot_ && slot_->signature == signature && slot_->zone == zone) return UsageRecords(slot_->records);
  try {
    std::vector<UsageRecord> parsed = parse(folders, zone);
    // Shrinking copies every record into a new block (a tenth of a second for a million): worth it
    // only when the slack is large. An eighth at most keeps the cache within 100 bytes per record.
    if (parsed.capacity() - parsed.size() > parsed.size() / 8) parsed.shrink_to_fit();
    auto records = std::make_shared<const std::vector<UsageRecord>>(std::move(parsed));
    slot_ = Slot{signature, zone, records};
    // The parse's read buffers and per-file results, freed by now, sit in the arenas of the threads
    // that parsed; a long-running process hands those pages back instead of keeping them till the next
    // parse.
    malloc_trim(0);
    return UsageRecords(std::move(records));
  } catch (...) {
    broken_ = true;
    slot_.reset();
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
