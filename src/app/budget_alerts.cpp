/*
 * Turns this month's spend against the budget into at most one notification for each rise in
 * level: check_budget_alert computes the level, swaps it into the shared BudgetAlertState and
 * notifies only when its rank beats the stored one, using texts from budget_notification.
 */
#include "app/budget_alerts.h"

#include <cmath>

#include "summary/money_format.h"

namespace mb {

int budget_level_rank(std::optional<BudgetLevel> level) {
  if (level == BudgetLevel::warn) return 1;
  if (level == BudgetLevel::critical) return 2;
  if (level == BudgetLevel::over) return 3;
  return 0;
}

std::optional<BudgetNotification> budget_notification(BudgetLevel level, double spent, double budget) {
  const std::string amounts = "$" + fixed_decimals(spent, 0) + " of ";
  if (level == BudgetLevel::warn || level == BudgetLevel::critical) {
    return BudgetNotification{std::string(level == BudgetLevel::warn ? kWarnTitle : kCriticalTitle),
                              amounts + "$" + fixed_decimals(budget, 0) + " this month."};
  }
  if (level == BudgetLevel::over) {
    // Example: spent 250 of a 200 budget gives 125, and the body reads "$250 of your $200 monthly
    // budget used (125%)."
    const double pct = std::round((spent / budget) * 100);  // half away from zero
    return BudgetNotification{std::string(kOverTitle), amounts + "your $" + fixed_decimals(budget, 0) +
                                                           " monthly budget used (" + fixed_decimals(pct, 0) +
                                                           "%)."};
  }
  return std::nullopt;
}

void check_budget_alert(AppHandle& app, const SpendReader& spend) {
  const Settings settings = spend.load_settings();
  // The negated comparison also rejects NaN along with zero and negative budgets.
  if (!settings.monthly_budget || !(*settings.monthly_budget > 0)) return;
  const double budget = *settings.monthly_budget;
  const double spent = spend.month();
  const BudgetLevel level = budget_level(spent, budget);

  // The new level is stored even when it fell, so a drop to ok followed by a rise to warn notifies
  // again.
  const std::optional<BudgetLevel> previous = app.states().get<BudgetAlertState>()->exchange(level);
  // Equal or lower ranks stay silent; ok and none rank 0, so they never notify.
  if (budget_level_rank(level) <= budget_level_rank(previous)) return;
  if (auto notification = budget_notification(level, spent, budget)) {
    (void)app.notifier().notify(notification->title, notification->body);
  }
}

}  // namespace mb
