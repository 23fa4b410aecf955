#include "app/budget_alerts.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "support/fake_app.h"

namespace mb {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::optional<double> kNoBudget;

TEST(BudgetLevel, ClassifiesTheShareOfTheBudget) {
  const struct {
    double spent;
    std::optional<double> budget;
    std::string_view expected;
  } cases[] = {
      {0, 200, "ok"},
      {139.99, 200, "ok"},
      {140, 200, "warn"},  // (140 / 200) * 100 is exactly 70
      {179.99, 200, "warn"},
      {180, 200, "critical"},
      {199.99, 200, "critical"},
      {200, 200, "over"},
      {250, 200, "over"},
      {-50, 200, "ok"},
      {0.7, 1, "warn"},
      {1e308, 1e-308, "over"},  // the share overflows to infinity
      {kNaN, 200, "ok"},
      {kInf, 200, "over"},
      {50, kInf, "ok"},
      {50, kNoBudget, "none"},
      {50, 0.0, "none"},
      {50, -0.0, "none"},
      {50, -5.0, "none"},
      {50, kNaN, "none"},
      {0, kNoBudget, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spent << " of " << c.budget.value_or(-999));
    EXPECT_EQ(budget_level(c.spent, c.budget), c.expected);
  }
}

TEST(BudgetLevel, RanksOnlyTheAlertLevels) {
  const struct {
    std::string_view level;
    int rank;
  } cases[] = {{"", 0},         {"none", 0}, {"ok", 0},   {"warn", 1},
               {"critical", 2}, {"over", 3}, {"Over", 0}, {"warn ", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(budget_level_rank(c.level), c.rank);
  }
}

TEST(BudgetNotification, WritesWholeDollarsAndTheRoundedPercentage) {
  const struct {
    std::string_view level;
    double spent;
    double budget;
    std::optional<BudgetNotification> expected;
  } cases[] = {
      {"warn", 142.37, 200, BudgetNotification{"70% of monthly budget used", "$142 of $200 this month."}},
      // Whole dollars: exact ties go to the even neighbour.
      {"warn", 150.5, 200, BudgetNotification{"70% of monthly budget used", "$150 of $200 this month."}},
      {"warn", 151.5, 200.5, BudgetNotification{"70% of monthly budget used", "$152 of $200 this month."}},
      {"critical", 180, 200, BudgetNotification{"90% of monthly budget used", "$180 of $200 this month."}},
      {"over", 251.2, 200,
       BudgetNotification{"Budget exceeded", "$251 of your $200 monthly budget used (126%)."}},
      {"over", 200, 200,
       BudgetNotification{"Budget exceeded", "$200 of your $200 monthly budget used (100%)."}},
      // 209 of 200 is 104.5 %: the tie goes away from zero, unlike the amounts.
      {"over", 209, 200,
       BudgetNotification{"Budget exceeded", "$209 of your $200 monthly budget used (105%)."}},
      {"over", 213, 200,
       BudgetNotification{"Budget exceeded", "$213 of your $200 monthly budget used (107%)."}},
      // 251 of 200 is 125.49999999999999 in floats, not a tie.
      {"over", 251, 200,
       BudgetNotification{"Budget exceeded", "$251 of your $200 monthly budget used (125%)."}},
      {"over", 1e7, 0.5,
       BudgetNotification{"Budget exceeded", "$10000000 of your $0 monthly budget used (2000000000%)."}},
      {"ok", 10, 200, std::nullopt},
      {"none", 10, 200, std::nullopt},
      {"", 10, 200, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.spent << " of " << c.budget);
    EXPECT_EQ(budget_notification(c.level, c.spent, c.budget), c.expected);
  }
}

// The ledger as the alert sees it: settings and this month's spend, set by the test.
struct FakeLedger {
  Settings settings;
  double month = 0;
  int month_reads = 0;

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

struct Step {
  std::optional<double> budget;
  double month;
  std::optional<std::string_view> title;  // the notification shown, if any
  std::string_view stored;                // BudgetAlertState afterwards
};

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
    const std::size_t before = app.fake_notifier().shown().size();
    check_budget_alert(app, reader);
    const auto shown = app.fake_notifier().shown();
    if (step.title) {
      ASSERT_EQ(shown.size(), before + 1);
      EXPECT_EQ(shown.back().title, *step.title);
    } else {
      EXPECT_EQ(shown.size(), before);
    }
    EXPECT_EQ(app.budget_alert_state(), step.stored);
  }
}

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
  run_steps({
      {kNoBudget, 500, std::nullopt, ""},
      {200, 100, std::nullopt, "ok"},
      {200, 140, "70% of monthly budget used", "warn"},
  });
}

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
