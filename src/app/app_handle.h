#pragma once
// The application handle: how the platform-free core reaches the desktop. The GTK shell implements
// these interfaces; tests use the fakes of tests/support/fake_app.h.
//
// Threads: every member may be called from any thread (the tick thread, a job thread, a command worker).
// The shell owns its widgets on the event-loop thread; an implementation called from another thread hands
// the operation to the event loop and waits for its outcome there, so callers never touch GTK. No caller
// holds a lock of the core while it calls in here.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state_registry.h"

namespace mb {

// The ids the core looks things up by.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainTrayId = "main";

// Every operation below answers nothing on success and the platform's error text on failure.
using PlatformError = std::optional<std::string>;

// Desktop notifications.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual PlatformError notify(std::string_view title, std::string_view body) = 0;
};

// Opens a file or URL with the program the desktop associates with it, without waiting for that program.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual PlatformError open_path(std::string_view path) = 0;
};

// The tooltip of one tray icon. The shell applies it on its event loop while the caller waits.
class TrayTooltip {
 public:
  virtual ~TrayTooltip() = default;
  virtual PlatformError set_tooltip(std::string_view text) = 0;
};

// One web-view window, as far as the core moves it.
class Window {
 public:
  virtual ~Window() = default;
  virtual PlatformError show() = 0;
  virtual PlatformError hide() = 0;
  virtual PlatformError set_focus() = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The shared state (LastHide, LaunchReveal, BudgetAlertState: app/shell_state.h).
  virtual StateRegistry& states() = 0;
  virtual Notifier& notifier() = 0;
  virtual Opener& opener() = 0;
  // The tray icon registered under the id; null when the shell has none.
  virtual std::shared_ptr<TrayTooltip> tray_icon(std::string_view id) = 0;
  // The window with the label; null when it does not exist.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
};

}  // namespace mb
