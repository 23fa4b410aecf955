#pragma once
// When the popup window shows and hides: the reveal that docks it at the bottom-right corner of its
// monitor, the forgiven first focus loss after a reveal at launch, the tray click guard after a hide by
// focus loss, and the tray menu. Everything here runs on the shell's event loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/shell_state.h"

namespace mb {

inline constexpr std::string_view kOpenMenuId = "open";
inline constexpr std::string_view kQuitMenuId = "quit";
inline constexpr std::string_view kOpenMenuText = "Open";
inline constexpr std::string_view kQuitMenuText = "Exit";
inline constexpr std::string_view kAutostartedArg = "--autostarted";

// Placement in physical pixels, each margin multiplied by the monitor's scale factor.
inline constexpr double kRightMargin = 12.0;
inline constexpr double kBottomMargin = 56.0;
inline constexpr PhysicalSize kFallbackWindowSize{420, 600};
// A focus loss within this many whole seconds of a launch reveal is forgiven once.
inline constexpr std::chrono::seconds kLaunchGrace{2};
// A left click on the tray icon this soon after a hide by focus loss does nothing.
inline constexpr std::chrono::milliseconds kTrayClickGuard{300};

// The monotonic clock; production reads std::chrono::steady_clock.
using MonotonicClock = std::function<MonotonicInstant()>;
MonotonicInstant steady_now();

// Where the window goes: (monitor − (window + margin)) per axis, in 32-bit arithmetic, 0 at least.
struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};
WindowPosition dock_position(const MonitorInfo& monitor, PhysicalSize window);

// The window events the rules tell apart.
enum class WindowEventKind { kCloseRequested, kFocusLost, kOther };
// The tray icon's own events: a click of the left button (down or up alike) and everything else.
enum class TrayIconEventKind { kLeftClick, kOther };

void reveal_main_window(AppHandle& app);
void reveal_on_launch(AppHandle& app, const MonotonicClock& clock = steady_now);
void handle_window_event(AppHandle& app, Window& window, WindowEventKind event,
                         const MonotonicClock& clock = steady_now);
void handle_tray_icon_event(AppHandle& app, TrayIconEventKind event,
                            const MonotonicClock& clock = steady_now);
void handle_tray_menu_event(AppHandle& app, std::string_view item_id);

// Whether an argument equals "--autostarted" exactly (the whole argument, byte for byte).
bool has_autostarted_arg(const std::vector<std::string>& args);

}  // namespace mb
