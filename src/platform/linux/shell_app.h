#pragma once
// The application handle of the desktop shell: the shared-state registry, the popup window "main",
// and the process's end. Notifications, the opener and the tray icon are not part of the shell yet:
// the first two answer kNotAvailableText and there is no tray icon.
#include <memory>
#include <mutex>
#include <string_view>

#include "app/app_handle.h"

namespace mb::platform {

inline constexpr std::string_view kNotAvailableText = "not available yet";

class ShellApp final : public AppHandle {
 public:
  ShellApp() = default;
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  // The window the shell created for the label; looked up by window().
  void add_window(std::string_view label, std::shared_ptr<Window> window);

  StateRegistry& states() override { return states_; }
  Notifier& notifier() override { return notifier_; }
  Opener& opener() override { return opener_; }
  std::shared_ptr<TrayTooltip> tray_icon(std::string_view id) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  // Flushes the standard streams and ends the process at once.
  [[noreturn]] void exit(int code) override;

 private:
  class UnavailableNotifier final : public Notifier {
   public:
    PlatformError notify(std::string_view title, std::string_view body) override;
  };
  class UnavailableOpener final : public Opener {
   public:
    PlatformError open_path(std::string_view path) override;
  };

  StateRegistry states_;
  UnavailableNotifier notifier_;
  UnavailableOpener opener_;
  std::mutex mutex_;  // guards the window list: window() is called from any thread
  std::string main_label_;
  std::shared_ptr<Window> main_window_;
};

}  // namespace mb::platform
