#pragma once
// The tray icon's tooltip: today's spend.
#include <string>

#include "app/spend_reader.h"

namespace mb {

// Today's spend in US dollars, for the tooltip.
double tray_today_amount(const SpendReader& spend);

// "Meterbloom — $3.50 today": the amount with two decimals (format_usd_2dp), between an em dash and
// " today".
std::string tray_tooltip_text(double amount);

}  // namespace mb
