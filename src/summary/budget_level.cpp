#include "summary/budget_level.h"

namespace mb {

BudgetLevel budget_level(double spent, std::optional<double> budget) {
  if (!budget || !(*budget > 0)) return BudgetLevel::none;
  // Divide first, then scale: 140 of 200 lands exactly on 70.
  const double pct = (spent / *budget) * 100;
  if (pct >= 100) return BudgetLevel::over;
  if (pct >= 90) return BudgetLevel::critical;
  if (pct >= 70) return BudgetLevel::warn;
  return BudgetLevel::ok;
}

std::string_view budget_level_text(BudgetLevel level) {
  switch (level) {
    case BudgetLevel::none:
      return kBudgetNoneText;
    case BudgetLevel::ok:
      return kBudgetOkText;
    case BudgetLevel::warn:
      return kBudgetWarnText;
    case BudgetLevel::critical:
      return kBudgetCriticalText;
    case BudgetLevel::over:
      return kBudgetOverText;
  }
  return kBudgetNoneText;  // not reached: every level is handled above
}

}  // namespace mb
