// The production wiring of the records cache to the log ledger; kept apart so the cache itself is
// tested with stand-ins for it.
#include "ledger/log_ledger.h"
#include "ledger/records_cache.h"

namespace mb {

UsageRecords load_usage_records(const Folders& folders, const TimeZone& zone, RecordsCache& cache) {
  return cache.load(folders, zone,
                    [](const Folders& f, const TimeZone& z, const LogScan& scan, LogLedger& ledger) {
                      return ledger.refresh(f, z, scan);
                    });
}

}  // namespace mb
