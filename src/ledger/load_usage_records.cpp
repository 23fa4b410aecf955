// The production wiring of the records cache to the two log parsers; kept apart so the cache itself
// builds and is tested without them.
#include <algorithm>
#include <iterator>

#include "ledger/log_parser.h"
#include "ledger/records_cache.h"

namespace mb {

namespace {

std::vector<UsageRecord> parse_all_logs(const Folders& folders, const TimeZone& zone) {
  std::vector<UsageRecord> records = parse_claude_code_logs(folders, zone);
  std::vector<UsageRecord> openclaw = parse_openclaw_logs(folders, zone);
  records.reserve(records.size() + openclaw.size());
  std::move(openclaw.begin(), openclaw.end(), std::back_inserter(records));
  return records;
}

}  // namespace

UsageRecords load_usage_records(const Folders& folders, const TimeZone& zone, RecordsCache& cache) {
  return cache.load(folders, zone, parse_all_logs);
}

}  // namespace mb
