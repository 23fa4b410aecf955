#pragma once
// The spend summary: every record priced and summed into the figures the popup, the tray and the
// budget alerts show.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ledger/local_time.h"
#include "ledger/usage_record.h"
#include "openai/openai_rec.h"
#include "store/data_files.h"
#include "summary/budget_level.h"

namespace mb {

class RecordsCache;

struct Summary {
  double today = 0;
  double week = 0;
  double month = 0;
  double last30d = 0;
  std::uint64_t records = 0;
  std::vector<std::pair<std::string, double>> by_model;         // this month, highest first, at most 8
  std::vector<std::pair<std::string, double>> by_project;       // this month, highest first, at most 5
  std::vector<double> series14 = std::vector<double>(14, 0.0);  // oldest first, today last
  std::vector<std::string> unpriced;
  std::string menubar;                       // "$" + today with two decimals
  std::optional<double> budget;              // filled by the command layer
  std::optional<BudgetLevel> budget_status;  // filled by the command layer; written "" while absent
};

// What one build reads: the folders, the zone and one reading of the clock.
struct SummaryInputs {
  Folders folders;
  TimeZone zone;
  Instant now;
};

// Never fails. The log records come through `cache`: the process-wide one in production (AppServices
// passes it), a cache of their own in tests and benchmarks.
Summary build_summary(const SummaryInputs& inputs, RecordsCache& cache);

// Where the periods of one build begin. A record belongs to a period when its instant is at or after
// the start; there is no upper bound.
struct SummaryPeriods {
  Instant today_start;   // local midnight of today, or `now` when that midnight is skipped or repeated
  Instant week_start;    // today_start minus whole days of 86,400 s back to Monday
  Instant month_start;   // local midnight of the 1st, or `now` when that midnight is skipped or repeated
  Instant last30_start;  // now minus 2,592,000 s
  std::int64_t today_days = 0;  // today's local date, in days since 1970-01-01
};

SummaryPeriods summary_periods(Instant now, const TimeZone& zone);

// Nothing when the row's day lies outside the calendar range the date library represents.
std::optional<UsageRecord> openai_row_to_record(const OpenAIRec& row, const TimeZone& zone);

// Stable: pairs of equal cost keep their order.
void sort_by_cost_desc(std::vector<std::pair<std::string, double>>& pairs);

std::string serialize_summary(const Summary& summary);

}  // namespace mb
