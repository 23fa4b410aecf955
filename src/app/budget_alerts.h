#pragma once
// The once-a-minute budget alert: a desktop notification whenever this month's spend rises to 70 %,
// 90 % or 100 % of the monthly budget.
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/shell_state.h"
#include "app/spend_reader.h"
#include "summary/budget_level.h"

namespace mb {

inline constexpr std::string_view kWarnTitle = "70% of monthly budget used";
inline constexpr std::string_view kCriticalTitle = "90% of monthly budget used";
inline constexpr std::string_view kOverTitle = "Budget exceeded";

// 1 for warn, 2 for critical, 3 for over; 0 for none, ok and for no level at all (nothing stored yet).
int budget_level_rank(std::optional<BudgetLevel> level);

struct BudgetNotification {
  std::string title;
  std::string body;
  friend bool operator==(const BudgetNotification&, const BudgetNotification&) = default;
};

// The notification shown when the level is reached by a rise; nothing for a level that has none.
// Amounts are whole dollars (ties to even); the percentage of "over" is rounded half away from zero.
std::optional<BudgetNotification> budget_notification(BudgetLevel level, double spent, double budget);

// Compares this month's spend with the budget, stores the level in BudgetAlertState and notifies when
// the level rose. Without a budget above 0 it does nothing at all. The notifier's outcome is dropped.
void check_budget_alert(AppHandle& app, const SpendReader& spend);

}  // namespace mb
