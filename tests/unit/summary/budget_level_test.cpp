/*
 * Checks budget_level and budget_level_text together over one table, where each row gives an
 * amount spent, an optional budget and the level text expected for that pair.
 */
#include "summary/budget_level.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>

namespace mb {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// An empty optional is how a row says that no budget is set at all.
constexpr std::optional<double> kNoBudget;

// Going by the rows, the share spent / budget * 100 gives ok below 70, warn from 70, critical from
// 90 and over from 100. A missing, zero, negative-zero, negative or NaN budget gives none whatever
// was spent, and a NaN amount spent counts as ok.
TEST(BudgetLevel, ClassifiesTheShareOfTheBudget) {
  const struct {
    double spent;
    std::optional<double> budget;
    std::string_view expected;
  } cases[] = {
      {0, 200, "ok"},
      {139.99, 200, "ok"},
      {140, 200, "warn"},  // (140 / 200) * 100 is exactly 70
      {179.99, 200, "warn"},
      {180, 200, "critical"},
      {199.99, 200, "critical"},
      {200, 200, "over"},
      {250, 200, "over"},
      {-50, 200, "ok"},
      {0.7, 1, "warn"},
      {1e308, 1e-308, "over"},  // the share overflows to infinity
      {kNaN, 200, "ok"},
      {kInf, 200, "over"},
      {50, kInf, "ok"},
      {50, kNoBudget, "none"},
      {50, 0.0, "none"},
      {50, -0.0, "none"},
      {50, -5.0, "none"},
      {50, kNaN, "none"},
      {0, kNoBudget, "none"},
  };
  for (const auto& c : cases) {
    // A missing budget is traced as -999, so a failing row still prints a number.
    SCOPED_TRACE(testing::Message() << c.spent << " of " << c.budget.value_or(-999));
    EXPECT_EQ(budget_level_text(budget_level(c.spent, c.budget)), c.expected);
  }
}

}  // namespace
}  // namespace mb
