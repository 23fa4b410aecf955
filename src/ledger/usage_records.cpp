/*
 * Builds the runs of a RecordRuns. whole wraps a shared vector as one run that also owns it, and
 * the constructors drop empty runs and total their records, so a null or empty input gives no runs
 * at all.
 */
#include "ledger/usage_records.h"

namespace mb {

RecordRuns::Run RecordRuns::whole(std::shared_ptr<const std::vector<UsageRecord>> records) {
  if (!records) return {};
  const std::span<const UsageRecord> all(*records);
  return {std::move(records), all};
}

RecordRuns::RecordRuns(std::vector<Run> runs) {
  std::erase_if(runs, [](const Run& run) { return run.records.empty(); });
  for (const Run& run : runs) size_ += run.records.size();
  runs_ = std::move(runs);
}

RecordRuns::RecordRuns(std::vector<UsageRecord> records) {
  if (records.empty()) return;
  runs_.push_back(whole(std::make_shared<const std::vector<UsageRecord>>(std::move(records))));
  size_ = runs_.front().records.size();
}

}  // namespace mb
