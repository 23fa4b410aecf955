#include "summary/money_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

namespace mb {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FixedDecimals, RoundsTheExactBinaryValueTiesToEven) {
  const struct {
    double value;
    int decimals;
    std::string_view expected;
  } cases[] = {
      // Exact binary ties go to the even digit.
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {-0.125, 2, "-0.12"},
      {150.5, 0, "150"},
      {151.5, 0, "152"},
      {0.5, 0, "0"},
      {2.5, 0, "2"},
      // Decimal ties that are not ties in binary round by the side they really lie on.
      {2.675, 2, "2.67"},  // 2.67499999...
      {1.005, 2, "1.00"},  // 1.00499999...
      {0.005, 2, "0.01"},  // 0.00500000...01
      {3.5, 2, "3.50"},
      {0.0, 2, "0.00"},
      {1234567.891, 2, "1234567.89"},  // no thousands separator
      {1e21, 2, "1000000000000000000000.00"},
      {-3.7, 0, "-4"},
      // The sign stays when the value rounds to zero, and for negative zero.
      {-0.001, 2, "-0.00"},
      {-0.4, 0, "-0"},
      {-0.0, 2, "-0.00"},
      {kNaN, 2, "NaN"},
      {-kNaN, 0, "NaN"},
      {kInf, 2, "inf"},
      {-kInf, 2, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " with " << c.decimals);
    EXPECT_EQ(fixed_decimals(c.value, c.decimals), c.expected);
  }
  // The largest float has 309 integer digits.
  const std::string max = fixed_decimals(std::numeric_limits<double>::max(), 2);
  EXPECT_EQ(max.size(), 312u);
  EXPECT_EQ(max.substr(0, 5), "17976");
  EXPECT_EQ(max.substr(309), ".00");
}

TEST(FormatUsd2dp, PutsTheSignAfterTheDollar) {
  EXPECT_EQ(format_usd_2dp(3.5), "$3.50");
  EXPECT_EQ(format_usd_2dp(-1.5), "$-1.50");
  EXPECT_EQ(format_usd_2dp(0.125), "$0.12");
  EXPECT_EQ(format_usd_2dp(19.999), "$20.00");
}

}  // namespace
}  // namespace mb
