#include "pricing/pricing.h"

#include <algorithm>

namespace mb {

namespace {

constexpr Rate kOpus45{5, 25, 6.25, 10, 0.5};
constexpr Rate kOpus4{15, 75, 18.75, 30, 1.5};
constexpr Rate kFable5{10, 50, 12.5, 20, 1};
constexpr Rate kSonnet4{3, 15, 3.75, 6, 0.3};
constexpr Rate kHaiku45{1, 5, 1.25, 2, 0.1};
constexpr Rate kGpt4o{2.5, 10, 2.5, 2.5, 1.25};
constexpr Rate kGpt4oMini{0.15, 0.6, 0.15, 0.15, 0.075};
constexpr Rate kGpt41{2, 8, 2, 2, 0.5};
constexpr Rate kGpt41Mini{0.4, 1.6, 0.4, 0.4, 0.1};
constexpr Rate kO3{10, 40, 10, 10, 2.5};
constexpr Rate kO4Mini{1.1, 4.4, 1.1, 1.1, 0.275};
constexpr Rate kDeepseekChat{0.27, 1.1, 0.27, 0.27, 0.07};
constexpr Rate kDeepseekReasoner{0.55, 2.19, 0.55, 0.55, 0.14};

struct BuiltinRow {
  std::string_view id;
  Rate rate;
};

constexpr BuiltinRow kBuiltinRows[] = {
    {"claude-opus-4-8", kOpus45},
    {"claude-opus-4-7", kOpus45},
    {"claude-opus-4-6", kOpus45},
    {"claude-opus-4-5", kOpus45},
    {"claude-opus-4", kOpus4},
    {"claude-opus-4-1", kOpus4},
    {"claude-fable-5", kFable5},
    {"claude-mythos-5", kFable5},
    {"claude-sonnet-4", kSonnet4},
    {"claude-sonnet-4-5", kSonnet4},
    {"claude-sonnet-4-6", kSonnet4},
    {"claude-haiku-4-5", kHaiku45},
    {"gpt-4o", kGpt4o},
    {"gpt-4o-2024-11-20", kGpt4o},
    {"gpt-4o-mini", kGpt4oMini},
    {"gpt-4.1", kGpt41},
    {"gpt-4.1-mini", kGpt41Mini},
    {"o3", kO3},
    {"o4-mini", kO4Mini},
    {"deepseek-chat", kDeepseekChat},
    {"deepseek-reasoner", kDeepseekReasoner},
};

bool is_date_part(std::string_view part) {
  return part.size() == 8 &&
         std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string normalize_model_id(std::string_view model) {
  std::string id(model);
  for (char& c : id) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Only the last "-" part is examined: a release date such as claude-haiku-4-5-20251001.
  const std::size_t dash = id.rfind('-');
  if (dash != std::string::npos && is_date_part(std::string_view(id).substr(dash + 1))) id.resize(dash);
  return id;
}

std::optional<Rate> builtin_rates(std::string_view normalized_id) {
  // A short linear scan over 21 literal ids; cheaper than hashing for a table this small.
  for (const auto& row : kBuiltinRows) {
    if (row.id == normalized_id) return row.rate;
  }
  return std::nullopt;
}

std::optional<Rate> lookup_rate(std::string_view model, const RateMap& overrides, const RateMap& remote) {
  const std::string key = normalize_model_id(model);
  if (const auto it = overrides.find(key); it != overrides.end()) return it->second;
  if (const auto rate = builtin_rates(key)) return rate;
  if (const auto it = remote.find(key); it != remote.end()) return it->second;
  return std::nullopt;
}

double record_cost(const UsageRecord& record, const Rate& rate) {
  // The one-hour share never exceeds a non-negative cache_write, and is 0 when cache_write is
  // negative, so the difference below cannot overflow.
  const std::int64_t one_hour =
      std::max<std::int64_t>(std::min(record.cache_write, record.cache_write_1h), 0);
  const std::int64_t five_minute = std::max<std::int64_t>(record.cache_write - one_hour, 0);
  // The additions run in exactly this order so that totals agree to the last bit. Each product is
  // rounded on its own: the core is built with -ffp-contract=off, since a fused multiply-add rounds
  // differently.
  const double input = static_cast<double>(record.input) * rate.input;
  const double output = static_cast<double>(record.output) * rate.output;
  const double write_5m = static_cast<double>(five_minute) * rate.cache_write_5m;
  const double write_1h = static_cast<double>(one_hour) * rate.cache_write_1h;
  const double read = static_cast<double>(record.cache_read) * rate.cache_read;
  double cost = input + output;
  cost = cost + write_5m;
  cost = cost + write_1h;
  cost = cost + read;
  return cost / 1'000'000.0;
}

}  // namespace mb
