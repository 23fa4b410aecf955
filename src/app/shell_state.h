#pragma once
// The shell's three pieces of shared state. Each is one value behind its own lock; a caller holds the
// lock only for the single read, store or exchange below, never across a window operation, a
// notification or a call into the ledger.
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "app/state_registry.h"
#include "summary/budget_level.h"

namespace mb {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    const std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Stores the value and gives the one it replaced, in one step under the lock.
  T exchange(T value) {
    const std::lock_guard lock(mutex_);
    std::swap(value_, value);
    return value;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// A reading of the monotonic clock (never the wall clock).
using MonotonicInstant = std::chrono::steady_clock::time_point;

// When a focus loss last hid a window; never cleared.
struct LastHide : Guarded<std::optional<MonotonicInstant>> {};
// When the popup was last revealed at start-up or by a second launch, until the next focus loss takes it.
struct LaunchReveal : Guarded<std::optional<MonotonicInstant>> {};
// The budget level found by the latest alert check that had a budget; nothing after start.
struct BudgetAlertState : Guarded<std::optional<BudgetLevel>> {};

// Registers LastHide, LaunchReveal and BudgetAlertState, empty, in this order: the setup step's first
// action, before any thread or handler that reads them can run.
inline void register_shell_state(StateRegistry& registry) {
  registry.manage(std::make_shared<LastHide>());
  registry.manage(std::make_shared<LaunchReveal>());
  registry.manage(std::make_shared<BudgetAlertState>());
}

}  // namespace mb
