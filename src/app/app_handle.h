#pragma once
// The application handle: how the platform-free core reaches the desktop. The GTK shell implements
// these interfaces; tests use the fakes of tests/support/fake_app.h.
//
// Threads: every member may be called from any thread (the tick thread, a job thread, a command worker).
// The shell owns its widgets on the event-loop thread; an implementation called from another thread hands
// the operation to the event loop and waits for its outcome there, so callers never touch GTK. No caller
// holds a lock of the core while it calls in here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state_registry.h"

namespace mb {

// The ids the core looks things up by.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainTrayId = "main";

// Every operation below answers nothing on success and the platform's error text on failure. An alias
// cannot carry [[nodiscard]], so each operation that returns one does: a caller that drops the outcome
// says so with (void).
using PlatformError = std::optional<std::string>;

// Desktop notifications.
class Notifier {
 public:
  virtual ~Notifier() = default;
  [[nodiscard]] virtual PlatformError notify(std::string_view title, std::string_view body) = 0;
};

// Opens a file or URL with the program the desktop associates with it, without waiting for that program.
class Opener {
 public:
  virtual ~Opener() = default;
  [[nodiscard]] virtual PlatformError open_path(std::string_view path) = 0;
};

// The tooltip of one tray icon. The shell applies it on its event loop while the caller waits.
class TrayTooltip {
 public:
  virtual ~TrayTooltip() = default;
  [[nodiscard]] virtual PlatformError set_tooltip(std::string_view text) = 0;
};

// A monitor as the placement sees it: its size in physical pixels and its scale factor.
struct MonitorInfo {
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale = 1.0;
};

// A size in physical pixels.
struct PhysicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// One web-view window, as far as the core moves it. A query answers nothing when the shell has no answer
// or the query failed: the callers treat both alike.
class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual PlatformError show() = 0;
  [[nodiscard]] virtual PlatformError hide() = 0;
  [[nodiscard]] virtual PlatformError set_focus() = 0;
  // The monitor the window is on, and the primary monitor.
  virtual std::optional<MonitorInfo> current_monitor() = 0;
  virtual std::optional<MonitorInfo> primary_monitor() = 0;
  // The window's size with its frame, in physical pixels.
  virtual std::optional<PhysicalSize> outer_size() = 0;
  // Moves the window's top-left corner, in physical pixels of the screen's coordinate space.
  [[nodiscard]] virtual PlatformError set_position(std::int32_t x, std::int32_t y) = 0;
  // Keeps the window open after a close was requested; called from within the close event's handling.
  [[nodiscard]] virtual PlatformError cancel_close() = 0;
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
  // Ends the process with the exit code at once: no handler of the program's own runs, and detached
  // workers are not waited for. Does not return in the shell; a test's fake records the code.
  virtual void exit(int code) = 0;
};

}  // namespace mb
