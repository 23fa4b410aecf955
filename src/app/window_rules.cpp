/*
 * Decides where and when the popup appears. reveal_main_window docks the window with
 * dock_position, then shows and focuses it. reveal_on_launch also stamps LaunchReveal; the next
 * focus loss takes that stamp and, within kLaunchGrace, leaves the window shown. A hide by focus
 * loss stamps LastHide, and tray left-clicks within kTrayClickGuard of it do nothing. Every
 * handler needs register_shell_state to have run first, or the registry's get throws.
 */
#include "app/window_rules.h"

#include <cmath>
#include <limits>

namespace mb {
namespace {

// A margin in physical pixels: truncated toward zero, clamped to the 32-bit range, 0 for NaN.
std::int32_t scaled_margin(double margin, double scale) {
  const double value = margin * scale;
  if (std::isnan(value)) return 0;
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  // Clamping comes before the cast, since converting an out-of-range double to int32 is undefined;
  // for example, margin 12 at scale 1.5 gives 18.
  if (value <= kMin) return std::numeric_limits<std::int32_t>::min();
  if (value >= kMax) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// monitor − (window + margin) in wrapping 32-bit arithmetic, then 0 at least. Wrapping (rather than
// undefined overflow) keeps absurd sizes from a broken display server harmless.
std::int32_t dock_coordinate(std::int32_t monitor, std::int32_t window, std::int32_t margin) {
  const auto sum = static_cast<std::uint32_t>(window) + static_cast<std::uint32_t>(margin);
  // Example: monitor width 1920, window 420 and margin 18 give 1482; height 1080, window 600 and
  // margin 84 give 396.
  const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(monitor) - sum);
  return value > 0 ? value : 0;
}

}  // namespace

MonotonicInstant steady_now() {
  return std::chrono::steady_clock::now();
}

WindowPosition dock_position(const MonitorInfo& monitor, PhysicalSize window) {
  return {dock_coordinate(monitor.width, window.width, scaled_margin(kRightMargin, monitor.scale)),
          dock_coordinate(monitor.height, window.height, scaled_margin(kBottomMargin, monitor.scale))};
}

void reveal_main_window(AppHandle& app) {
  const auto window = app.window(kMainWindowLabel);
  if (!window) return;
  auto monitor = window->current_monitor();
  // When neither monitor is known, the window is shown and focused where it already is.
  if (!monitor) monitor = window->primary_monitor();
  if (monitor) {
    const PhysicalSize size = window->outer_size().value_or(kFallbackWindowSize);
    const WindowPosition position = dock_position(*monitor, size);
    (void)window->set_position(position.x, position.y);
  }
  (void)window->show();
  (void)window->set_focus();
}

void reveal_on_launch(AppHandle& app, const MonotonicClock& clock) {
  reveal_main_window(app);
  // The stamp is taken after the reveal, so the focus loss that follows it is measured from the
  // moment of showing.
  app.states().get<LaunchReveal>()->set(clock());
}

void handle_window_event(AppHandle& app, Window& window, WindowEventKind event, const MonotonicClock& clock) {
  switch (event) {
    case WindowEventKind::kCloseRequested:
      (void)window.cancel_close();
      (void)window.hide();
      return;
    case WindowEventKind::kFocusLost: {
      // Exchange takes and clears the stamp in one step, so only the first focus loss after a
      // launch reveal can be forgiven.
      const auto revealed = app.states().get<LaunchReveal>()->exchange(std::nullopt);
      if (revealed) {
        // Truncated to whole seconds: 2.9 s counts as 2 and is forgiven, while 3 s hides.
        const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(clock() - *revealed);
        if (whole_seconds <= kLaunchGrace) return;
      }
      (void)window.hide();
      // Only focus-loss hides are stamped; a close request never arms the click guard.
      app.states().get<LastHide>()->set(clock());
      return;
    }
    case WindowEventKind::kOther:
      return;
  }
}

void handle_tray_icon_event(AppHandle& app, TrayIconEventKind event, const MonotonicClock& clock) {
  if (event != TrayIconEventKind::kLeftClick) return;
  const auto hidden = app.states().get<LastHide>()->get();
  // A click 299 ms after the hide is ignored; at 300 ms it reveals.
  if (hidden && std::chrono::duration_cast<std::chrono::milliseconds>(clock() - *hidden) < kTrayClickGuard)
    return;
  reveal_main_window(app);
}

void handle_tray_menu_event(AppHandle& app, std::string_view item_id) {
  if (item_id == kQuitMenuId) {
    // Any other item id is ignored.
    app.exit(0);
  } else if (item_id == kOpenMenuId) {
    reveal_main_window(app);
  }
}

bool has_autostarted_arg(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == kAutostartedArg) return true;
  }
  return false;
}

}  // namespace mb
