#include "usage/remote_prices.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <variant>
#include <vector>

#include "json/json_reader.h"
#include "usage/rate_json.h"

namespace mb {

namespace {

// The list prices per token; the cache and every other price source per million.
constexpr double kPerMillion = 1'000'000;
// Defaults relative to the input price when the list names no cache price.
constexpr double kCacheWriteFactor = 1.25;
constexpr double kCacheReadFactor = 0.1;
// Claude models charge one-hour cache writes at twice the input price.
constexpr double kOneHourFactor = 2;

constexpr std::string_view kSampleSpec = "sample_spec";  // the list's template entry, not a model
constexpr std::string_view kInputCost = "input_cost_per_token";
constexpr std::string_view kOutputCost = "output_cost_per_token";
constexpr std::string_view kCacheWriteCost = "cache_creation_input_token_cost";
constexpr std::string_view kCacheReadCost = "cache_read_input_token_cost";

bool within_caps(const Rate& rate) {
  return rate.input <= kRemoteInputCap && rate.output <= kRemoteOutputCap;
}

struct Member {
  std::string_view name;
  simdjson::dom::element value;
};

// One price field of a list entry; a field given twice counts with its last value.
struct Price {
  bool is_number = false;
  double value = 0;

  void take(simdjson::dom::element field) {
    const std::optional<double> number = json::number(field);
    is_number = number.has_value();
    value = number.value_or(0);
  }
};

// The rate of one list entry, or nothing when the entry does not qualify.
std::optional<Rate> entry_rate(std::string_view name, simdjson::dom::element entry) {
  simdjson::dom::object fields;
  if (entry.get_object().get(fields) != simdjson::SUCCESS) return std::nullopt;
  Price input, output, cache_write, cache_read;
  for (const auto field : fields) {
    if (field.key == kInputCost) {
      input.take(field.value);
    } else if (field.key == kOutputCost) {
      output.take(field.value);
    } else if (field.key == kCacheWriteCost) {
      cache_write.take(field.value);
    } else if (field.key == kCacheReadCost) {
      cache_read.take(field.value);
    }
  }
  if (!input.is_number || !output.is_number || !(input.value > 0) || !(output.value > 0)) return std::nullopt;

  Rate rate;
  rate.input = input.value * kPerMillion;
  rate.output = output.value * kPerMillion;
  rate.cache_write_5m =
      cache_write.is_number ? cache_write.value * kPerMillion : kCacheWriteFactor * rate.input;
  rate.cache_read = cache_read.is_number ? cache_read.value * kPerMillion : kCacheReadFactor * rate.input;
  rate.cache_write_1h =
      name.find("claude") != std::string_view::npos ? kOneHourFactor * rate.input : rate.cache_write_5m;

  if (!within_caps(rate)) return std::nullopt;
  // A cache price beyond the range of a double would be written to the cache as null, and that one
  // member would then void the whole cache at every read.
  if (!std::isfinite(rate.cache_write_5m) || !std::isfinite(rate.cache_read)) return std::nullopt;
  return rate;
}

RateMap convert_members(simdjson::dom::object object) {
  std::vector<Member> members;
  members.reserve(object.size());
  for (const auto field : object) members.push_back({field.key, field.value});
  // Byte order; the stable sort keeps repeated names in document order, so the last of a run holds the
  // value that counts. std::string_view compares its bytes as unsigned.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.name < b.name; });

  RateMap rates;
  rates.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& member = members[i];
    if (i + 1 < members.size() && members[i + 1].name == member.name) continue;  // a later value counts
    if (member.name == kSampleSpec) continue;
    const std::optional<Rate> rate = entry_rate(member.name, member.value);
    if (!rate) continue;
    const std::size_t slash = member.name.rfind('/');
    std::string_view model = member.name;
    if (slash != std::string_view::npos) model.remove_prefix(slash + 1);
    rates.insert_or_assign(normalize_model_id(model), *rate);
  }
  return rates;
}

}  // namespace

RateMap convert_price_list(std::string_view document) {
  try {
    simdjson::dom::parser parser;
    simdjson::dom::object object;
    if (json::parse(parser, document).get_object().get(object) != simdjson::SUCCESS) return {};
    return convert_members(object);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::optional<RateMap> fetch_remote_rates(net::HttpClient& client, const std::string& url,
                                          const Folders& folders) {
  std::optional<RateMap> rates;
  try {
    const net::HttpResult result = client.get(url, {});
    const auto* response = std::get_if<net::HttpResponse>(&result);
    if (response == nullptr) return std::nullopt;
    rates = convert_price_list(response->body);
    if (rates->empty()) return std::nullopt;
    if (const auto path = app_data_file(folders, kRemoteCacheFile)) {
      // write_file_atomic admits one writer of the cache at a time, so overlapping synchronisations
      // replace it one after the other and never mix their bytes. Its error is ignored: the prices
      // fetched are good all the same.
      write_file_atomic(*path, serialize_rate_map(*rates));
    }
    return rates;
  } catch (const std::bad_alloc&) {
    // Out of memory while writing the cache still leaves a good map to return.
    if (rates && !rates->empty()) return rates;
    return std::nullopt;
  }
}

RateMap remote_rates(const Folders& folders) {
  try {
    const auto path = app_data_file(folders, kRemoteCacheFile);
    if (!path) return {};
    const std::optional<std::string> text = read_file(*path);
    if (!text) return {};
    std::optional<RateMap> rates = parse_rate_map(*text);
    if (!rates) return {};
    std::erase_if(*rates, [](const auto& entry) { return !within_caps(entry.second); });
    return std::move(*rates);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace mb
