/*
 * Checks the tray tooltip text for a day's amount: a fixed prefix, an em dash, a dollar sign and
 * two decimals, for negative and large amounts too.
 */
#include "app/tray_tooltip.h"

#include <gtest/gtest.h>

#include <string_view>

namespace mb {
namespace {

TEST(TrayTooltipText, ShowsTodayWithTwoDecimals) {
  // The amounts round from their exact binary values: 0.125 and 0.375 are exact halves and go to
  // the even digit, while 2.675 is stored just below the half and rounds down.
  const struct {
    double amount;
    std::string_view expected;
  } cases[] = {
      {3.5, "Meterbloom \u2014 $3.50 today"},           {0, "Meterbloom \u2014 $0.00 today"},
      {0.125, "Meterbloom \u2014 $0.12 today"},         {0.375, "Meterbloom \u2014 $0.38 today"},
      {2.675, "Meterbloom \u2014 $2.67 today"},         {-1.5, "Meterbloom \u2014 $-1.50 today"},
      {12345.678, "Meterbloom \u2014 $12345.68 today"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(tray_tooltip_text(c.amount), c.expected);
  }
  // The dash is U+2014 with one space on each side, in UTF-8.
  EXPECT_EQ(tray_tooltip_text(1).substr(0, 16), "Meterbloom \xE2\x80\x94 $");
}

}  // namespace
}  // namespace mb
