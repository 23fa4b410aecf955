#include "summary/summary.h"

#include <date/date.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "ledger/records_cache.h"
#include "openai/usage_cache.h"
#include "pricing/price_overrides.h"
#include "pricing/pricing.h"
#include "pricing/remote_prices.h"
#include "summary/money_format.h"

namespace mb {

namespace {

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kLast30Seconds = 30 * kDay;
constexpr std::int64_t kSeriesDays = 14;
constexpr std::size_t kModelPairs = 8;
constexpr std::size_t kProjectPairs = 5;

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The clock is an input: a start computed from an absurd reading pins to the end of the time line
// instead of wrapping round.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
}

// Gives each distinct text of the records a slot number. Records of one parse share one text block
// per distinct value, so a text is found by its address first (the previous record's, then a map of
// addresses) and by its value only the first time an address is met. Addresses stay valid because
// the records outlive the lookup.
class TextSlots {
 public:
  // new_slot(text) is called once per distinct value and returns that value's slot.
  template <class NewSlot>
  std::uint32_t find(std::string_view text, NewSlot&& new_slot) {
    const char* address = text.data();
    if (has_last_ && address == last_address_) return last_slot_;
    std::uint32_t slot;
    if (const auto it = by_address_.find(address); it != by_address_.end()) {
      slot = it->second;
    } else {
      const auto [at, inserted] = by_value_.try_emplace(text, 0);
      if (inserted) at->second = new_slot(text);
      slot = at->second;
      by_address_.emplace(address, slot);
    }
    has_last_ = true;
    last_address_ = address;
    last_slot_ = slot;
    return slot;
  }

 private:
  bool has_last_ = false;
  const char* last_address_ = nullptr;
  std::uint32_t last_slot_ = 0;
  std::unordered_map<const char*, std::uint32_t> by_address_;
  std::unordered_map<std::string_view, std::uint32_t> by_value_;
};

// One normalised model id: its price, found once per build, and this month's cost.
struct ModelSlot {
  std::string id;
  Rate rate;
  double month = 0.0;
  bool in_month = false;  // met by a record of this month, so it has a by_model pair
};

struct ProjectSlot {
  std::string_view name;  // as stored in the records
  double month = 0.0;
};

// The prices of one build, looked up per distinct model id rather than per record.
class ModelPrices {
 public:
  ModelPrices(RateMap overrides, RateMap remote)
      : overrides_(std::move(overrides)), remote_(std::move(remote)) {}

  ModelSlot& slot(const SharedText& model) {
    return slots_[texts_.find(model.view(), [this](std::string_view text) { return slot_of(text); })];
  }

  std::vector<ModelSlot>& slots() { return slots_; }
  std::vector<std::string>& unpriced() { return unpriced_; }

 private:
  std::uint32_t slot_of(std::string_view model) {
    std::string id = normalize_model_id(model);
    const auto [at, inserted] = by_id_.try_emplace(id, static_cast<std::uint32_t>(slots_.size()));
    if (inserted) {
      // Every text of one id prices alike; the lookup normalises the text itself (normalising the id
      // again could drop a second date part).
      const std::optional<Rate> rate = lookup_rate(model, overrides_, remote_);
      if (!rate) unpriced_.push_back(id);
      slots_.push_back({std::move(id), rate.value_or(fallback_rate)});
    }
    return at->second;
  }

  RateMap overrides_;
  RateMap remote_;
  TextSlots texts_;
  std::unordered_map<std::string, std::uint32_t> by_id_;
  std::vector<ModelSlot> slots_;
  std::vector<std::string> unpriced_;  // each id once, in the order first met
};

class ProjectCosts {
 public:
  ProjectSlot& slot(const SharedText& project) {
    return slots_[texts_.find(project.view(), [this](std::string_view name) {
      slots_.push_back({name});
      return static_cast<std::uint32_t>(slots_.size() - 1);
    })];
  }
  const std::vector<ProjectSlot>& slots() const { return slots_; }

 private:
  TextSlots texts_;
  std::vector<ProjectSlot> slots_;  // in the order first met
};

std::vector<std::pair<std::string, double>> top_pairs(std::vector<std::pair<std::string, double>> pairs,
                                                      std::size_t keep) {
  sort_by_cost_desc(pairs);
  if (pairs.size() > keep) pairs.resize(keep);
  return pairs;
}

UsageRecords log_records(const SummaryInputs& inputs, RecordsCache& cache) {
  try {
    return load_usage_records(inputs.folders, inputs.zone, cache);
  } catch (...) {
    // The parsers skip what they cannot read; what still escapes (memory, threads) leaves a summary
    // without log records rather than none at all.
    return UsageRecords();
  }
}

}  // namespace

SummaryPeriods summary_periods(Instant now, const TimeZone& zone) {
  const CivilDate today = local_date(to_local(now, zone));
  const auto midnight_or_now = [&](CivilDate date) {
    const std::optional<std::int64_t> midnight = zone.local_midnight(date);
    return midnight ? Instant{*midnight, 0} : now;
  };
  SummaryPeriods periods;
  periods.today_days = days_from_civil(today);
  periods.today_start = midnight_or_now(today);
  // 1970-01-01 was a Thursday, three days after a Monday.
  const std::int64_t since_monday = (periods.today_days % 7 + 7 + 3) % 7;
  periods.week_start = {saturating_sub(periods.today_start.seconds, since_monday * kDay),
                        periods.today_start.nanos};
  periods.month_start = midnight_or_now({today.year, today.month, 1});
  periods.last30_start = {saturating_sub(now.seconds, kLast30Seconds), now.nanos};
  return periods;
}

Summary build_summary(const SummaryInputs& inputs, RecordsCache& cache) {
  UsageRecords records = log_records(inputs, cache);
  for (const OpenAIRec& row : load_openai_cache(inputs.folders)) {
    if (std::optional<UsageRecord> record = openai_row_to_record(row, inputs.zone)) {
      records.push_back(std::move(*record));
    }
  }
  ModelPrices prices(override_rates(inputs.folders), remote_rates(inputs.folders));
  const SummaryPeriods periods = summary_periods(inputs.now, inputs.zone);

  // The series covers the local seconds of the last fourteen local days; a record's local seconds are
  // its instant shifted by the offset it carries.
  const std::int64_t series_begin = saturating_mul(periods.today_days - (kSeriesDays - 1), kDay);
  const std::int64_t series_end = saturating_mul(periods.today_days + 1, kDay);

  Summary summary;
  ProjectCosts projects;
  std::vector<std::uint32_t> month_models;  // model slots in the order this month first met them
  // Every sum is one addition per record in record order, so that the totals are reproducible to the
  // last bit.
  for (const UsageRecord& record : records) {
    ModelSlot& model = prices.slot(record.model);
    const double cost = record_cost(record, model.rate);
    const Instant at = record.timestamp.instant;
    if (at >= periods.today_start) summary.today = summary.today + cost;
    if (at >= periods.week_start) summary.week = summary.week + cost;
    if (at >= periods.month_start) {
      summary.month = summary.month + cost;
      if (!model.in_month) {
        model.in_month = true;
        month_models.push_back(static_cast<std::uint32_t>(&model - prices.slots().data()));
      }
      model.month = model.month + cost;
      ProjectSlot& project = projects.slot(record.project);
      project.month = project.month + cost;
    }
    if (at >= periods.last30_start) summary.last30d = summary.last30d + cost;
    std::int64_t local = 0;  // an instant at the very end of the time line has no local day
    const bool dated = !__builtin_add_overflow(at.seconds, record.timestamp.offset_seconds, &local);
    if (dated && local >= series_begin && local < series_end) {
      const std::uint64_t index =
          (static_cast<std::uint64_t>(local) - static_cast<std::uint64_t>(series_begin)) / kDay;
      if (index < summary.series14.size()) summary.series14[index] = summary.series14[index] + cost;
    }
  }

  std::vector<std::pair<std::string, double>> by_model;
  by_model.reserve(month_models.size());
  for (const std::uint32_t slot : month_models) {
    const ModelSlot& model = prices.slots()[slot];
    by_model.emplace_back(model.id, model.month);
  }
  summary.by_model = top_pairs(std::move(by_model), kModelPairs);
  std::vector<std::pair<std::string, double>> by_project;
  by_project.reserve(projects.slots().size());
  for (const ProjectSlot& project : projects.slots()) by_project.emplace_back(project.name, project.month);
  summary.by_project = top_pairs(std::move(by_project), kProjectPairs);

  summary.records = records.size();
  summary.unpriced = std::move(prices.unpriced());
  summary.menubar = format_usd_2dp(summary.today);
  return summary;
}

std::optional<UsageRecord> openai_row_to_record(const OpenAIRec& row, const TimeZone& zone) {
  // The calendar of the date library: years -32767 to 32767.
  constexpr std::int64_t kFirstDay =
      date::sys_days(date::year::min() / date::January / 1).time_since_epoch().count();
  constexpr std::int64_t kLastDay =
      date::sys_days(date::year::max() / date::December / 31).time_since_epoch().count();
  const std::int64_t day = floor_div(row.ts, kDay);
  if (day < kFirstDay || day > kLastDay) return std::nullopt;

  UsageRecord record;
  record.model = SharedText(row.model);
  record.project = SharedText("openai");
  record.source = Source::openai;
  record.timestamp = to_local(Instant{row.ts, 0}, zone);
  record.input = row.input;
  record.output = row.output;
  record.cache_write = 0;
  record.cache_write_1h = 0;
  record.cache_read = row.cache_read;
  return record;
}

void sort_by_cost_desc(std::vector<std::pair<std::string, double>>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
}

}  // namespace mb
