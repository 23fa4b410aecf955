// Feeds arbitrary bytes to the two readers of price maps: the cache reader and the conversion of a
// downloaded price list. Whatever either yields must survive a write and a second read unchanged, since
// that is what the next summary reads; a converted list must also respect the caps and hold only finite
// prices. A rate built from the raw bytes (any five doubles) exercises the writer over every bit pattern.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "usage/rate_json.h"
#include "usage/remote_prices.h"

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

void check_round_trip(const mb::RateMap& rates) {
  const auto back = mb::parse_rate_map(mb::serialize_rate_map(rates));
  if (!back || back->size() != rates.size()) std::abort();
  for (const auto& [id, rate] : rates) {
    const auto it = back->find(id);
    if (it == back->end() || !same_rate(it->second, rate)) std::abort();
  }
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
