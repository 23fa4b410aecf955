#include "support/fake_app.h"

namespace mb::test {

PlatformError FakeNotifier::notify(std::string_view title, std::string_view body) {
  const std::lock_guard lock(mutex_);
  shown_.push_back({std::string(title), std::string(body)});
  return error_;
}

std::vector<FakeNotifier::Shown> FakeNotifier::shown() const {
  const std::lock_guard lock(mutex_);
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

PlatformError FakeWindow::record(std::string call) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  return std::nullopt;
}

FakeApp::FakeApp() {
  register_shell_state(states_);
}

std::shared_ptr<TrayTooltip> FakeApp::tray_icon(std::string_view id) {
  const std::lock_guard lock(mutex_);
  if (id != kMainTrayId || !tray_present_) return nullptr;
  return tray_;
}

std::shared_ptr<Window> FakeApp::window(std::string_view label) {
  if (label != kMainWindowLabel) return nullptr;
  return window_;
}

}  // namespace mb::test
