#include "app/state_registry.h"

#include <gtest/gtest.h>

#include "app/shell_state.h"

namespace mb {
namespace {

TEST(StateRegistry, KeepsTheFirstStateOfEachType) {
  StateRegistry registry;
  EXPECT_EQ(registry.find<BudgetAlertState>(), nullptr);
  EXPECT_THROW(registry.get<BudgetAlertState>(), std::logic_error);

  register_shell_state(registry);
  const auto alert = registry.get<BudgetAlertState>();
  alert->set(BudgetLevel::warn);
  // A second registration of a type changes nothing.
  EXPECT_FALSE(registry.manage(std::make_shared<BudgetAlertState>()));
  EXPECT_EQ(registry.get<BudgetAlertState>(), alert);
  EXPECT_EQ(registry.get<BudgetAlertState>()->get(), BudgetLevel::warn);

  // The two instants are states of their own although they hold the same kind of value.
  registry.get<LaunchReveal>()->set(MonotonicInstant{});
  EXPECT_FALSE(registry.get<LastHide>()->get().has_value());
  EXPECT_EQ(registry.get<LaunchReveal>()->exchange(std::nullopt), MonotonicInstant{});
  EXPECT_FALSE(registry.get<LaunchReveal>()->get().has_value());
}

}  // namespace
}  // namespace mb
