#pragma once
// Decimal texts of money amounts, shared by the summary's `menubar`, the tray tooltip and the budget
// notifications.
#include <string>

namespace mb {

// The value in fixed-point notation with exactly `decimals` decimals (0 gives a whole number without a
// point), rounded from the exact binary value of the float, an exact tie going to the even digit:
// 0.125 -> "0.12", 0.375 -> "0.38", 2.675 -> "2.67" (the float lies below the tie), 150.5 -> "150".
// No thousands separator; a leading "-" for a negative value, also when it rounds to zero
// (-0.001 -> "-0.00"). Values that are not finite are written "NaN", "inf" and "-inf".
std::string fixed_decimals(double value, int decimals);

// "$" and the amount with two decimals: 3.5 -> "$3.50", -1.5 -> "$-1.50".
std::string format_usd_2dp(double amount);

}  // namespace mb
