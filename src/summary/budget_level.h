#pragma once
// The budget level: this month's spend against the monthly budget. The core passes the level around as
// a value; it becomes its text only where it is written out (budget_status of the get_summary answer).
#include <optional>
#include <string_view>

namespace mb {

enum class BudgetLevel {
  none,      // no budget above 0
  ok,        // below 70 %
  warn,      // 70 % or more
  critical,  // 90 % or more
  over,      // 100 % or more
};

inline constexpr std::string_view kBudgetNoneText = "none";
inline constexpr std::string_view kBudgetOkText = "ok";
inline constexpr std::string_view kBudgetWarnText = "warn";
inline constexpr std::string_view kBudgetCriticalText = "critical";
inline constexpr std::string_view kBudgetOverText = "over";

// The level of a spend against a budget; none when the budget is absent or not above 0.
BudgetLevel budget_level(double spent, std::optional<double> budget);

// The level as the page reads it: "none", "ok", "warn", "critical" or "over".
std::string_view budget_level_text(BudgetLevel level);

}  // namespace mb
