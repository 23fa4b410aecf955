#include "platform/linux/shell_app.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace mb::platform {

void ShellApp::add_window(std::string_view label, std::shared_ptr<Window> window) {
  const std::lock_guard lock(mutex_);
  main_label_ = std::string(label);
  main_window_ = std::move(window);
}

std::shared_ptr<TrayTooltip> ShellApp::tray_icon(std::string_view) {
  return nullptr;
}

std::shared_ptr<Window> ShellApp::window(std::string_view label) {
  const std::lock_guard lock(mutex_);
  if (!main_window_ || label != main_label_) return nullptr;
  return main_window_;
}

void ShellApp::exit(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

PlatformError ShellApp::UnavailableNotifier::notify(std::string_view, std::string_view) {
  return std::string(kNotAvailableText);
}

PlatformError ShellApp::UnavailableOpener::open_path(std::string_view) {
  return std::string(kNotAvailableText);
}

}  // namespace mb::platform
