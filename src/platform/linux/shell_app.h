#pragma once
// The application handle of the desktop shell: the shared-state registry, the notification and opener
// services, the tray icon "main", the popup window "main", and the process's end. It lives as long as
// the process; the tick thread holds a clone (a shared_ptr) of it.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/app_handle.h"

namespace mb::platform {

class ShellApp final : public AppHandle {
 public:
  // The services must outlive the handle.
  ShellApp(Notifier& notifier, Opener& opener);
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  // The window the shell created for the label; looked up by window().
  void add_window(std::string_view label, std::shared_ptr<Window> window);
  // The tray icon the shell built under the id; looked up by tray_icon().
  void add_tray_icon(std::string_view id, std::shared_ptr<TrayTooltip> icon);

  StateRegistry& states() override { return states_; }
  Notifier& notifier() override { return notifier_; }
  Opener& opener() override { return opener_; }
  std::shared_ptr<TrayTooltip> tray_icon(std::string_view id) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  // Flushes the standard streams and ends the process at once: no handler of the program's own runs,
  // and the threads still working end with it.
  [[noreturn]] void exit(int code) override;

 private:
  StateRegistry states_;
  Notifier& notifier_;
  Opener& opener_;
  std::mutex mutex_;  // guards the two maps: the look-ups come from any thread
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<TrayTooltip>, std::less<>> tray_icons_;
};

}  // namespace mb::platform
