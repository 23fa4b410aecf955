/*
 * Checks the monthly budget alert in three layers: how alert levels rank, the notification text
 * for a level and spend, and `check_budget_alert`. That check reads settings and this month's
 * spend through a `SpendReader`. It shows a notification through the app's notifier only when the
 * level rises, and it stores the level's text in the app. `FakeLedger` supplies the reader's
 * callbacks from its own fields. `run_steps` drives a sequence of checks against one `FakeApp`, so
 * the stored level and the shown notifications carry over from one step to the next.
 */
#include "app/budget_alerts.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "support/fake_app.h"

namespace mb {
namespace {

// A budget that is not a number; the steps below expect it to be treated like no budget at all.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The settings value for "no monthly budget set".
constexpr std::optional<double> kNoBudget;

// Nothing stored, `none` and `ok` all rank 0, so a check can compare the stored and new levels by
// rank alone; only warn, critical and over count as alerts.
TEST(BudgetLevel, RanksOnlyTheAlertLevels) {
  const struct {
    std::optional<BudgetLevel> level;
    int rank;
  } cases[] = {{std::nullopt, 0},      {BudgetLevel::none, 0},     {BudgetLevel::ok, 0},
               {BudgetLevel::warn, 1}, {BudgetLevel::critical, 2}, {BudgetLevel::over, 3}};
  for (const auto& c : cases) {
    // A missing level has no text of its own, so the trace uses a fixed label for it.
    SCOPED_TRACE(c.level ? budget_level_text(*c.level) : "(nothing stored)");
    EXPECT_EQ(budget_level_rank(c.level), c.rank);
  }
}

// Amounts round to the even neighbour on ties (150.5 gives $150, 151.5 gives $152, a budget of
// 200.5 gives $200), but the percentage rounds ties away from zero (104.5 gives 105). A budget of
// 0.5 rounds to $0 while the percentage still uses 0.5: 1e7 / 0.5 * 100 = 2000000000. The levels
// `ok` and `none` give no notification.
TEST(BudgetNotification, WritesWholeDollarsAndTheRoundedPercentage) {
  const struct {
    BudgetLevel level;
    double spent;
    double budget;
    std::optional<BudgetNotification> expected;
  } cases[] = {
      {BudgetLevel::warn, 142.37, 200,
       BudgetNotification{"70% of monthly budget used", "$142 of $200 this month."}},
      // Whole dollars: exact ties go to the even neighbour.
      {BudgetLevel::warn, 150.5, 200,
       BudgetNotification{"70% of monthly budget used", "$150 of $200 this month."}},
      {BudgetLevel::warn, 151.5, 200.5,
       BudgetNotification{"70% of monthly budget used", "$152 of $200 this month."}},
      {BudgetLevel::critical, 180, 200,
       BudgetNotification{"90% of monthly budget used", "$180 of $200 this month."}},
      {BudgetLevel::over, 251.2, 200,
       BudgetNotification{"Budget exceeded", "$251 of your $200 monthly budget used (126%)."}},
      {BudgetLevel::over, 200, 200,
       BudgetNotification{"Budget exceeded", "$200 of your $200 monthly budget used (100%)."}},
      // 209 of 200 is 104.5 %: the tie goes away from zero, unlike the amounts.
      {BudgetLevel::over, 209, 200,
       BudgetNotification{"Budget exceeded", "$209 of your $200 monthly budget used (105%)."}},
      {BudgetLevel::over, 213, 200,
       BudgetNotification{"Budget exceeded", "$213 of your $200 monthly budget used (107%)."}},
      // 251 of 200 is 125.49999999999999 in floats, not a tie.
      {BudgetLevel::over, 251, 200,
       BudgetNotification{"Budget exceeded", "$251 of your $200 monthly budget used (125%)."}},
      {BudgetLevel::over, 1e7, 0.5,
       BudgetNotification{"Budget exceeded", "$10000000 of your $0 monthly budget used (2000000000%)."}},
      {BudgetLevel::ok, 10, 200, std::nullopt},
      {BudgetLevel::none, 10, 200, std::nullopt},
  };
  // The whole optional is compared, so title and body must both match exactly, and "no
  // notification" must really be empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << budget_level_text(c.level) << " " << c.spent << " of " << c.budget);
    EXPECT_EQ(budget_notification(c.level, c.spent, c.budget), c.expected);
  }
}

// The ledger as the alert sees it: settings and this month's spend, set by the test.
struct FakeLedger {
  // Returned by value on each load, so a change between checks is seen by the next check.
  Settings settings;
  double month = 0;
  // Counts the `month` callback's calls, so a test can tell whether the spend was read at all.
  int month_reads = 0;

  // The callbacks capture `this`, so the ledger must outlive every reader made from it; `today`
  // always gives 0 and no expectation here depends on it.
  SpendReader reader() {
    return SpendReader{
        .load_settings = [this] { return settings; },
        .today = [] { return 0.0; },
        .month =
            [this] {
              ++month_reads;
              return month;
            },
    };
  }
};

// One check: the budget and spend going in, then the notification title and stored level text
// expected afterwards.
struct Step {
  std::optional<double> budget;
  double month;
  std::optional<std::string_view> title;  // the notification shown, if any
  std::string_view stored;                // BudgetAlertState afterwards
};

// One app and one ledger serve every step, so each step starts from the level stored by the step
// before.
void run_steps(const std::vector<Step>& steps) {
  test::FakeApp app;
  FakeLedger ledger;
  const SpendReader reader = ledger.reader();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << ": " << step.month << " of "
                                    << step.budget.value_or(-999));
    ledger.settings.monthly_budget = step.budget;
    ledger.month = step.month;
    // The shown list only grows, so each step compares against the count from before its own
    // check.
    const std::size_t before = app.fake_notifier().shown().size();
    check_budget_alert(app, reader);
    const auto shown = app.fake_notifier().shown();
    if (step.title) {
      // An assertion failure returns from `run_steps`, which skips the later steps and never reads
      // `back()` of a list that did not grow.
      ASSERT_EQ(shown.size(), before + 1);
      EXPECT_EQ(shown.back().title, *step.title);
    } else {
      EXPECT_EQ(shown.size(), before);
    }
    // Checked after every step, including the silent ones, because a silent drop in level must
    // still be stored.
    EXPECT_EQ(app.budget_alert_state(), step.stored);
  }
}

// Worked through: 142.37/200 is 71 %, so warn; 180/200 is exactly 90 %, so critical; 190/400 is
// 47.5 %, which stores ok without a notification; 280/400 is exactly 70 %, so warn again; 500/400
// jumps from ok to over.
TEST(CheckBudgetAlert, NotifiesOnlyWhenTheLevelRises) {
  run_steps({
      // The first check after start counts as a rise from below 70 %.
      {200, 142.37, "70% of monthly budget used", "warn"},
      {200, 142.37, std::nullopt, "warn"},
      {200, 180, "90% of monthly budget used", "critical"},
      // A larger budget lowers the level silently and re-arms the alerts.
      {400, 190, std::nullopt, "ok"},
      {400, 280, "70% of monthly budget used", "warn"},
      {400, 200, std::nullopt, "ok"},  // a new month
      // From "ok" straight past every threshold: only the highest notification.
      {400, 500, "Budget exceeded", "over"},
      {400, 600, std::nullopt, "over"},
  });
}

// A budget that is missing, zero, negative or not a number skips the check and keeps "over". Once
// 220 is set again, 250 of it is over, the same rank as before, so nothing is shown.
TEST(CheckBudgetAlert, WithoutABudgetLeavesTheStoredLevelAlone) {
  run_steps({
      {200, 250, "Budget exceeded", "over"},
      {kNoBudget, 250, std::nullopt, "over"},
      {0.0, 10, std::nullopt, "over"},
      {-5.0, 10, std::nullopt, "over"},
      {kNaN, 10, std::nullopt, "over"},
      // A budget set again compares with the level stored before it was cleared.
      {220, 250, std::nullopt, "over"},
  });
  // A fresh app: with no budget nothing is stored (empty text). Then 100/200 stores ok, and
  // 140/200, exactly 70 %, rises to warn.
  run_steps({
      {kNoBudget, 500, std::nullopt, ""},
      {200, 100, std::nullopt, "ok"},
      {200, 140, "70% of monthly budget used", "warn"},
  });
}

// Each `reader()` call makes a new reader, but all of them share the ledger's counter; a spend of
// 1000 would alert if it were read without a budget.
TEST(CheckBudgetAlert, ReadsTheMonthOnlyWithABudget) {
  test::FakeApp app;
  FakeLedger ledger;
  ledger.month = 1000;
  check_budget_alert(app, ledger.reader());
  EXPECT_EQ(ledger.month_reads, 0);
  ledger.settings.monthly_budget = 100;
  check_budget_alert(app, ledger.reader());
  EXPECT_EQ(ledger.month_reads, 1);
}

// The level is stored even when showing fails. So the second check, at the same level, shows
// nothing new, and the notifier's list ends with one critical notification.
TEST(CheckBudgetAlert, AFailedNotificationIsNotRetried) {
  test::FakeApp app;
  FakeLedger ledger;
  ledger.settings.monthly_budget = 200;
  ledger.month = 180;
  app.fake_notifier().fail_with("no notification daemon");
  check_budget_alert(app, ledger.reader());
  EXPECT_EQ(app.budget_alert_state(), "critical");
  app.fake_notifier().fail_with(std::nullopt);
  check_budget_alert(app, ledger.reader());
  const std::vector<test::FakeNotifier::Shown> expected = {
      {"90% of monthly budget used", "$180 of $200 this month."}};
  EXPECT_EQ(app.fake_notifier().shown(), expected);
}

}  // namespace
}  // namespace mb
