/*
 * Fetches today's spend from the reader and formats the tray tooltip around it.
 */
#include "app/tray_tooltip.h"

#include "summary/money_format.h"

namespace mb {

double tray_today_amount(const SpendReader& spend) {
  return spend.today();
}

std::string tray_tooltip_text(double amount) {
  return "Meterbloom \u2014 " + format_usd_2dp(amount) + " today";
}

}  // namespace mb
