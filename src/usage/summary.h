#pragma once
// The spend summary: every record priced and summed into the figures the popup, the tray and the
// budget alerts show.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "openai/openai_rec.h"
#include "usage/data_files.h"
#include "usage/local_time.h"
#include "usage/usage_record.h"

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
  std::string menubar;           // "$" + today with two decimals
  std::optional<double> budget;  // filled by the command layer
  std::string budget_status;     // filled by the command layer
};

// What one build reads: the folders, the zone and one reading of the clock.
struct SummaryInputs {
  Folders folders;
  TimeZone zone;
  Instant now;
};

// Never fails. Uses the process-wide records cache unless one is given (tests pass their own).
Summary build_summary(const SummaryInputs& inputs, RecordsCache* cache = nullptr);

// Nothing when the row's day lies outside the calendar range the date library represents.
std::optional<UsageRecord> openai_row_to_record(const OpenAIRec& row, const TimeZone& zone);

// Stable: pairs of equal cost keep their order.
void sort_by_cost_desc(std::vector<std::pair<std::string, double>>& pairs);

std::string serialize_summary(const Summary& summary);

}  // namespace mb
