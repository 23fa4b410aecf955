#pragma once
// Model ids, prices and the cost of one record.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ledger/usage_record.h"

namespace mb {

// US dollars per one million tokens.
struct Rate {
  double input = 0;
  double output = 0;
  double cache_write_5m = 0;
  double cache_write_1h = 0;
  double cache_read = 0;
  friend bool operator==(const Rate&, const Rate&) = default;
};

// Normalised model id -> Rate.
using RateMap = std::unordered_map<std::string, Rate>;

// ASCII lower case, then a trailing "-" part of exactly eight ASCII digits dropped.
std::string normalize_model_id(std::string_view model);

// The built-in price table, part of the program: the price of a normalised id, if the table has it.
std::optional<Rate> builtin_rates(std::string_view normalized_id);

// Overrides, then the built-in table, then the remote list; nothing when none knows the model.
std::optional<Rate> lookup_rate(std::string_view model, const RateMap& overrides, const RateMap& remote);

// Charged when no source knows a model: the prices of claude-sonnet-4, as a constant of its own.
inline constexpr Rate fallback_rate{3, 15, 3.75, 6, 0.3};

double record_cost(const UsageRecord& record, const Rate& rate);

}  // namespace mb
