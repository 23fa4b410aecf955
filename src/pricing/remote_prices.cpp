#include "pricing/remote_prices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <variant>
#include <vector>

#include "json/json_reader.h"
#include "pricing/rate_json.h"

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

// One member of the list, converted where it stands; which of several members wins is settled after.
struct Converted {
  std::string_view name;
  std::string id;            // the name after its last "/", normalised
  std::optional<Rate> rate;  // nothing: the member does not qualify
};

// Visiting every member in byte order of its name and letting a later one replace an earlier entry of
// its id comes down to this: within each id, the last name in byte order that qualifies wins, and of a
// name given twice only its last occurrence counts. So the members are sorted by id, then name, then
// position; names of different ids never need comparing. The hash of the id leads the sort key and
// settles nearly every comparison with one integer, sparing a full sort of the names.
struct SortKey {
  std::size_t id_hash;
  std::uint32_t index;  // into the converted members, which are in document order
};

RateMap convert_members(simdjson::dom::object object) {
  // Front to back first, so the reads of the parsed document stay in memory order.
  std::vector<Converted> members;
  std::vector<SortKey> keys;
  members.reserve(object.size());
  keys.reserve(object.size());
  for (const auto field : object) {
    if (field.key == kSampleSpec) continue;
    std::string_view model = field.key;
    if (const std::size_t slash = model.rfind('/'); slash != std::string_view::npos) {
      model.remove_prefix(slash + 1);
    }
    Converted member{field.key, normalize_model_id(model), entry_rate(field.key, field.value)};
    keys.push_back({std::hash<std::string_view>{}(member.id), static_cast<std::uint32_t>(members.size())});
    members.push_back(std::move(member));
  }

  // std::string_view compares bytes as unsigned.
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.id_hash != b.id_hash) return a.id_hash < b.id_hash;
    const Converted& x = members[a.index];
    const Converted& y = members[b.index];
    if (const int order = x.id.compare(y.id); order != 0) return order < 0;
    if (const int order = x.name.compare(y.name); order != 0) return order < 0;
    return a.index < b.index;
  });

  RateMap rates;
  rates.reserve(keys.size());
  for (std::size_t first = 0, next = 0; first < keys.size(); first = next) {
    Converted& head = members[keys[first].index];
    std::optional<Rate> winner;
    for (next = first; next < keys.size(); ++next) {
      const Converted& member = members[keys[next].index];
      if (keys[next].id_hash != keys[first].id_hash || member.id != head.id) break;
      // Equal names sit together with the last occurrence last; it alone counts.
      if (next + 1 < keys.size() && members[keys[next + 1].index].name == member.name) continue;
      // One that does not qualify leaves the entry of an earlier name standing.
      if (member.rate) winner = member.rate;
    }
    if (winner) rates.emplace(std::move(head.id), *winner);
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
  } catch (const std::exception&) {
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
  } catch (const std::exception&) {
    // Running out of memory while writing the cache still leaves a good map to return.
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
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace mb
