/*
 * Implements the test doubles for the desktop services: each records every request under its own
 * mutex, returns the failure text set through fail_with (or none), and hands out copies of its
 * records so tests can read them while other threads keep calling. FakeApp owns one of each fake
 * and answers look-ups of the main tray and window until a test removes them.
 */
#include "support/fake_app.h"

namespace mb::test {

PlatformError FakeNotifier::notify(std::string_view title, std::string_view body) {
  const std::lock_guard lock(mutex_);
  shown_.push_back({std::string(title), std::string(body)});
  // The request is recorded before the configured error is returned, so failed calls still show
  // up.
  return error_;
}

std::vector<FakeNotifier::Shown> FakeNotifier::shown() const {
  const std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller never sees the vector change.
  return shown_;
}

void FakeNotifier::fail_with(std::optional<std::string> error) {
  const std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

PlatformError FakeOpener::open_path(std::string_view path) {
  const std::lock_guard lock(mutex_);
  opened_.emplace_back(path);
  return error_;
}

std::vector<std::string> FakeOpener::opened() const {
  const std::lock_guard lock(mutex_);
  return opened_;
}

void FakeOpener::fail_with(std::optional<std::string> error) {
  const std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

PlatformError FakeTray::set_tooltip(std::string_view text) {
  const std::lock_guard lock(mutex_);
  tooltips_.emplace_back(text);
  return error_;
}

std::vector<std::string> FakeTray::tooltips() const {
  const std::lock_guard lock(mutex_);
  return tooltips_;
}

void FakeTray::fail_with(std::optional<std::string> error) {
  const std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::vector<std::string> FakeWindow::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

// Every FakeWindow operation goes through here, so calls_ keeps their order even across threads.
PlatformError FakeWindow::record(std::string call) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  return error_;
}

PlatformError FakeWindow::set_position(std::int32_t x, std::int32_t y) {
  // e.g. set_position(1488, 424) records "move 1488,424".
  return record("move " + std::to_string(x) + "," + std::to_string(y));
}

std::optional<MonitorInfo> FakeWindow::current_monitor() {
  const std::lock_guard lock(mutex_);
  return current_;
}

std::optional<MonitorInfo> FakeWindow::primary_monitor() {
  const std::lock_guard lock(mutex_);
  return primary_;
}

std::optional<PhysicalSize> FakeWindow::outer_size() {
  const std::lock_guard lock(mutex_);
  return outer_;
}

void FakeWindow::set_geometry(std::optional<MonitorInfo> current, std::optional<MonitorInfo> primary,
                              std::optional<PhysicalSize> outer) {
  const std::lock_guard lock(mutex_);
  current_ = current;
  primary_ = primary;
  outer_ = outer;
}

void FakeWindow::fail_with(std::optional<std::string> error) {
  const std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

FakeApp::FakeApp() {
  // The shared states are registered in states_ on construction, so the core finds them before any
  // test step.
  register_shell_state(states_);
}

std::shared_ptr<TrayTooltip> FakeApp::tray_icon(std::string_view id) {
  const std::lock_guard lock(mutex_);
  // Any id other than the main tray's, or a tray the test removed, gets null.
  if (id != kMainTrayId || !tray_present_) return nullptr;
  return tray_;
}

std::shared_ptr<Window> FakeApp::window(std::string_view label) {
  const std::lock_guard lock(mutex_);
  if (label != kMainWindowLabel || !window_present_) return nullptr;
  return window_;
}

void FakeApp::exit(int code) {
  const std::lock_guard lock(mutex_);
  exit_codes_.push_back(code);
}

std::vector<int> FakeApp::exit_codes() const {
  const std::lock_guard lock(mutex_);
  return exit_codes_;
}

}  // namespace mb::test
