#include "ledger/usage_records.h"

namespace mb {

RecordRuns::RecordRuns(std::vector<Run> runs) {
  std::erase_if(runs, [](const Run& run) { return !run || run->empty(); });
  for (const Run& run : runs) size_ += run->size();
  runs_ = std::move(runs);
}

RecordRuns::RecordRuns(std::vector<UsageRecord> records) {
  if (records.empty()) return;
  size_ = records.size();
  runs_.push_back(std::make_shared<const std::vector<UsageRecord>>(std::move(records)));
}

}  // namespace mb
