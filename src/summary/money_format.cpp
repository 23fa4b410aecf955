#include "summary/money_format.h"

#include <charconv>
#include <cmath>

namespace mb {

std::string fixed_decimals(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (decimals < 0) decimals = 0;
  // std::to_chars converts the exact binary value and breaks exact ties to even, independent of the
  // locale and of the floating-point rounding mode. The largest double has 309 integer digits.
  std::string out(312 + static_cast<std::size_t>(decimals), '\0');
  const auto result =
      std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, decimals);
  out.resize(result.ec == std::errc{} ? static_cast<std::size_t>(result.ptr - out.data()) : 0);
  return out;
}

std::string format_usd_2dp(double amount) {
  return "$" + fixed_decimals(amount, 2);
}

}  // namespace mb
