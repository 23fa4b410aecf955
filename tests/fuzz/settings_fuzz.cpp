// Feeds arbitrary bytes to the settings reader. Whatever it accepts must survive a write and a
// second read unchanged; the same holds for a record built from the raw bytes (any double, any
// 64-bit time), which exercises the float writer over every bit pattern.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "store/settings.h"

namespace {

void check_round_trip(const mb::Settings& settings) {
  const auto back = mb::parse_settings(mb::serialize_settings(settings));
  if (!std::holds_alternative<mb::Settings>(back)) std::abort();
  mb::Settings expected = settings;
  // Not-finite budgets are written as null.
  if (expected.monthly_budget && !std::isfinite(*expected.monthly_budget)) expected.monthly_budget.reset();
  const mb::Settings& got = std::get<mb::Settings>(back);
  if (!(got == expected)) std::abort();
  if (got.monthly_budget && std::signbit(*got.monthly_budget) != std::signbit(*expected.monthly_budget)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = mb::parse_settings(text);
  if (const auto* settings = std::get_if<mb::Settings>(&parsed)) check_round_trip(*settings);

  if (size >= 17) {
    double budget;
    std::int64_t last_sync;
    std::memcpy(&budget, data, sizeof budget);
    std::memcpy(&last_sync, data + 8, sizeof last_sync);
    check_round_trip(mb::Settings{(data[16] & 2) ? std::optional(budget) : std::nullopt, (data[16] & 1) != 0,
                                  (data[16] & 4) ? std::optional(last_sync) : std::nullopt});
  }
  return 0;
}
