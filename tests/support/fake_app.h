#pragma once
// An application handle for tests: records what the core asks of the desktop and fails on request.
// Every member is safe to use from several threads.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.h"
#include "app/shell_state.h"

namespace mb::test {

class FakeNotifier : public Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  PlatformError notify(std::string_view title, std::string_view body) override;
  // Every notification asked for, also the ones that failed.
  std::vector<Shown> shown() const;
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
  std::optional<std::string> error_;
};

class FakeOpener : public Opener {
 public:
  PlatformError open_path(std::string_view path) override;
  std::vector<std::string> opened() const;
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> error_;
};

class FakeTray : public TrayTooltip {
 public:
  PlatformError set_tooltip(std::string_view text) override;
  // Every text asked for, also the ones that failed.
  std::vector<std::string> tooltips() const;
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> tooltips_;
  std::optional<std::string> error_;
};

// Records every operation in order ("show", "hide", "focus", "cancel_close", "move 1488,424"); the
// geometry it answers is set by the test (no monitor and no size until then).
class FakeWindow : public Window {
 public:
  PlatformError show() override { return record("show"); }
  PlatformError hide() override { return record("hide"); }
  PlatformError set_focus() override { return record("focus"); }
  PlatformError cancel_close() override { return record("cancel_close"); }
  PlatformError set_position(std::int32_t x, std::int32_t y) override;
  std::optional<MonitorInfo> current_monitor() override;
  std::optional<MonitorInfo> primary_monitor() override;
  std::optional<PhysicalSize> outer_size() override;

  void set_geometry(std::optional<MonitorInfo> current, std::optional<MonitorInfo> primary,
                    std::optional<PhysicalSize> outer);
  // Every operation fails with this text from now on (the call is still recorded).
  void fail_with(std::optional<std::string> error);
  std::vector<std::string> calls() const;

 private:
  PlatformError record(std::string call);
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<MonitorInfo> current_;
  std::optional<MonitorInfo> primary_;
  std::optional<PhysicalSize> outer_;
  std::optional<std::string> error_;
};

// Starts with the three shared states registered, a tray icon "main" and a window "main".
class FakeApp : public AppHandle {
 public:
  FakeApp();

  StateRegistry& states() override { return states_; }
  Notifier& notifier() override { return *notifier_; }
  Opener& opener() override { return *opener_; }
  std::shared_ptr<TrayTooltip> tray_icon(std::string_view id) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  // Records the code; the test goes on.
  void exit(int code) override;
  std::vector<int> exit_codes() const;

  FakeNotifier& fake_notifier() { return *notifier_; }
  FakeOpener& fake_opener() { return *opener_; }
  FakeTray& fake_tray() { return *tray_; }
  FakeWindow& fake_window() { return *window_; }
  // The shell then answers "no such icon" to every tray look-up.
  void remove_tray() {
    const std::lock_guard lock(mutex_);
    tray_present_ = false;
  }
  // The shell then answers "no such window" to every window look-up.
  void remove_window() {
    const std::lock_guard lock(mutex_);
    window_present_ = false;
  }
  // The stored budget level as its text; "" while nothing is stored.
  std::string budget_alert_state() {
    const std::optional<BudgetLevel> level = states_.get<BudgetAlertState>()->get();
    return level ? std::string(budget_level_text(*level)) : std::string();
  }

 private:
  StateRegistry states_;
  std::shared_ptr<FakeNotifier> notifier_ = std::make_shared<FakeNotifier>();
  std::shared_ptr<FakeOpener> opener_ = std::make_shared<FakeOpener>();
  std::shared_ptr<FakeTray> tray_ = std::make_shared<FakeTray>();
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  mutable std::mutex mutex_;
  bool tray_present_ = true;
  bool window_present_ = true;
  std::vector<int> exit_codes_;
};

}  // namespace mb::test
