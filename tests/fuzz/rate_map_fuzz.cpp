// Feeds arbitrary bytes to the two readers of price maps: the cache reader and the conversion of a
// downloaded price list. Whatever either yields must survive a write and a second read unchanged, since
// that is what the next summary reads; a converted list must also respect the caps, hold only finite
// prices, and equal what the rules give when followed step by step (every distinct name with its last
// value, visited in byte order). A rate built from the raw bytes (any five doubles) exercises the writer
// over every bit pattern.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "pricing/rate_json.h"
#include "pricing/remote_prices.h"

namespace {

bool same_bits(double a, double b) {
  return a == b && std::signbit(a) == std::signbit(b);
}

bool same_rate(const mb::Rate& a, const mb::Rate& b) {
  return same_bits(a.input, b.input) && same_bits(a.output, b.output) &&
         same_bits(a.cache_write_5m, b.cache_write_5m) && same_bits(a.cache_write_1h, b.cache_write_1h) &&
         same_bits(a.cache_read, b.cache_read);
}

bool finite(const mb::Rate& r) {
  return std::isfinite(r.input) && std::isfinite(r.output) && std::isfinite(r.cache_write_5m) &&
         std::isfinite(r.cache_write_1h) && std::isfinite(r.cache_read);
}

bool same_map(const mb::RateMap& a, const mb::RateMap& b);

void check_round_trip(const mb::RateMap& rates) {
  const auto back = mb::parse_rate_map(mb::serialize_rate_map(rates));
  if (!back || !same_map(*back, rates)) std::abort();
}

// The conversion as the rules read, without regard for speed.
mb::RateMap step_by_step(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (mb::json::parse(parser, text).get_object().get(object) != simdjson::SUCCESS) return {};
  std::map<std::string, simdjson::dom::element> last_values;  // ordered by bytes, as unsigned
  for (const auto member : object) last_values[std::string(member.key)] = member.value;

  mb::RateMap rates;
  for (const auto& [name, value] : last_values) {
    if (name == "sample_spec") continue;
    simdjson::dom::object fields;
    if (value.get_object().get(fields) != simdjson::SUCCESS) continue;
    std::optional<double> input, output, cache_write, cache_read;
    for (const auto field : fields) {
      if (field.key == "input_cost_per_token") input = mb::json::number(field.value);
      if (field.key == "output_cost_per_token") output = mb::json::number(field.value);
      if (field.key == "cache_creation_input_token_cost") cache_write = mb::json::number(field.value);
      if (field.key == "cache_read_input_token_cost") cache_read = mb::json::number(field.value);
    }
    if (!input || !output || !(*input > 0) || !(*output > 0)) continue;
    mb::Rate rate;
    rate.input = *input * 1'000'000;
    rate.output = *output * 1'000'000;
    rate.cache_write_5m = cache_write ? *cache_write * 1'000'000 : 1.25 * rate.input;
    rate.cache_read = cache_read ? *cache_read * 1'000'000 : 0.1 * rate.input;
    rate.cache_write_1h = name.find("claude") != std::string::npos ? 2 * rate.input : rate.cache_write_5m;
    if (rate.input > 200 || rate.output > 2000 || !finite(rate)) continue;
    rates[mb::normalize_model_id(name.substr(name.rfind('/') + 1))] = rate;
  }
  return rates;
}

bool same_map(const mb::RateMap& a, const mb::RateMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, rate] : a) {
    const auto it = b.find(id);
    if (it == b.end() || !same_rate(it->second, rate)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto cached = mb::parse_rate_map(text)) {
    for (const auto& [id, rate] : *cached) {
      if (!finite(rate)) std::abort();
    }
    check_round_trip(*cached);
  }

  const mb::RateMap converted = mb::convert_price_list(text);
  for (const auto& [id, rate] : converted) {
    if (!(rate.input > 0) || !(rate.output > 0) || rate.input > mb::kRemoteInputCap ||
        rate.output > mb::kRemoteOutputCap || !finite(rate)) {
      std::abort();
    }
  }
  check_round_trip(converted);
  if (!same_map(converted, step_by_step(text))) std::abort();

  if (size >= 5 * sizeof(double)) {
    mb::Rate rate;
    std::memcpy(&rate.input, data, sizeof(double));
    std::memcpy(&rate.output, data + 8, sizeof(double));
    std::memcpy(&rate.cache_write_5m, data + 16, sizeof(double));
    std::memcpy(&rate.cache_write_1h, data + 24, sizeof(double));
    std::memcpy(&rate.cache_read, data + 32, sizeof(double));
    // Not-finite prices are written as null, which no reader accepts.
    const auto back = mb::parse_rate_map(mb::serialize_rate_map({{"m", rate}}));
    if (finite(rate) != back.has_value()) std::abort();
    if (back && !same_rate(back->at("m"), rate)) std::abort();
  }
  return 0;
}
