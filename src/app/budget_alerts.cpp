#include "app/budget_alerts.h"

#include <cmath>

#include "summary/money_format.h"

namespace mb {

std::string_view budget_level(double spent, std::optional<double> budget) {
  if (!budget || !(*budget > 0)) return kBudgetNone;
  // Divide first, then scale: 140 of 200 lands exactly on 70.
  const double pct = (spent / *budget) * 100;
  if (pct >= 100) return kBudgetOver;
  if (pct >= 90) return kBudgetCritical;
  if (pct >= 70) return kBudgetWarn;
  return kBudgetOk;
}

int budget_level_rank(std::string_view level) {
  if (level == kBudgetWarn) return 1;
  if (level == kBudgetCritical) return 2;
  if (level == kBudgetOver) return 3;
  return 0;
}

std::optional<BudgetNotification> budget_notification(std::string_view level, double spent, double budget) {
  const std::string amounts = "$" + fixed_decimals(spent, 0) + " of ";
  if (level == kBudgetWarn || level == kBudgetCritical) {
    return BudgetNotification{std::string(level == kBudgetWarn ? kWarnTitle : kCriticalTitle),
                              amounts + "$" + fixed_decimals(budget, 0) + " this month."};
  }
  if (level == kBudgetOver) {
    const double pct = std::round((spent / budget) * 100);  // half away from zero
    return BudgetNotification{std::string(kOverTitle), amounts + "your $" + fixed_decimals(budget, 0) +
                                                           " monthly budget used (" + fixed_decimals(pct, 0) +
                                                           "%)."};
  }
  return std::nullopt;
}

void check_budget_alert(AppHandle& app, const SpendReader& spend) {
  const Settings settings = spend.load_settings();
  if (!settings.monthly_budget || !(*settings.monthly_budget > 0)) return;
  const double budget = *settings.monthly_budget;
  const double spent = spend.month();
  const std::string_view level = budget_level(spent, budget);

  const std::string previous = app.states().get<BudgetAlertState>()->exchange(std::string(level));
  if (budget_level_rank(level) <= budget_level_rank(previous)) return;
  if (auto notification = budget_notification(level, spent, budget)) {
    (void)app.notifier().notify(notification->title, notification->body);
  }
}

}  // namespace mb
