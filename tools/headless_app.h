#pragma once
// The application handle of meterbloom-invoke: no display. A notification is printed on standard error,
// a file to open is named there instead of being opened, and there is no tray icon and no window.
#include <memory>
#include <string_view>

#include "app/app_handle.h"

namespace mb::tools {

class HeadlessApp final : public AppHandle {
 public:
  // The three shared states are registered, as the setup step does.
  HeadlessApp();

  StateRegistry& states() override { return states_; }
  Notifier& notifier() override { return notifier_; }
  Opener& opener() override { return opener_; }
  std::shared_ptr<TrayTooltip> tray_icon(std::string_view) override { return nullptr; }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  [[noreturn]] void exit(int code) override;

 private:
  class StderrNotifier final : public Notifier {
   public:
    PlatformError notify(std::string_view title, std::string_view body) override;
  };
  class StderrOpener final : public Opener {
   public:
    PlatformError open_path(std::string_view path) override;
  };

  StateRegistry states_;
  StderrNotifier notifier_;
  StderrOpener opener_;
};

}  // namespace mb::tools
