#pragma once
// The tray icon on Linux: a StatusNotifierItem of our own over GDBus, with its menu exported through
// libdbusmenu. The panel (the tray host) finds it through the org.kde.StatusNotifierWatcher of the session
// bus, shows the icon and the tooltip, calls Activate on a left click and shows the menu itself on a right
// click. (libayatana-appindicator would do the exporting, but it never reports a left click.)
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_context.h"
#include "app/app_handle.h"
#include "app/window_rules.h"
#include "platform/linux/tray_icon_pictures.h"

namespace mb {

inline constexpr std::string_view kTrayObjectPath = "/StatusNotifierItem";
inline constexpr std::string_view kTrayMenuObjectPath = "/MenuBar";
inline constexpr std::string_view kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kNoTrayHostText =
    "Meterbloom: no system tray on this desktop (nothing owns org.kde.StatusNotifierWatcher); the tray icon "
    "appears once a tray starts";

struct TrayMenuItem {
  std::string id;    // handed to the menu handler when the item is chosen
  std::string text;  // the label
};

struct TrayIconOptions {
  std::string id;     // the item's Id: the application's identifier
  std::string title;  // the item's Title
  WindowIcon icon;    // 16 × 16 RGBA
  // The same icon at larger sizes, offered beside the 16 × 16 one so the tray host picks the size it draws.
  std::vector<platform::IconPicture> larger_icons;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;  // in display order
};

// Called on the event loop's thread. An exception that escapes a handler is reported on standard error.
struct TrayIconHandlers {
  std::function<void(TrayIconEventKind)> on_icon_event;
  std::function<void(std::string_view item_id)> on_menu_item;
};

// RGBA pixels as a StatusNotifierItem pixmap wants them: ARGB32 in network byte order, that is the bytes
// A, R, G, B for every pixel.
std::vector<std::uint8_t> argb32_from_rgba(std::span<const std::uint8_t> rgba);

class StatusNotifierTray final : public TrayTooltip {
 public:
  // Create and destroy the icon on the event loop's thread (platform/linux/main_loop.h), with the global
  // default main context as that thread's default: everything it exports is served there. It takes the
  // session bus and the name org.kde.StatusNotifierItem-<pid>-<n>, exports the item and its menu, and
  // registers with the watcher whenever one is (or later becomes) present. Fails only without a session bus.
  static std::variant<std::shared_ptr<StatusNotifierTray>, std::string> create(TrayIconOptions options,
                                                                               TrayIconHandlers handlers);
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;
  ~StatusNotifierTray() override;

  // Callable from any thread: applied on the event loop's thread while the caller waits. Announces the
  // change to the tray host with NewToolTip.
  PlatformError set_tooltip(std::string_view text) override;

  // The item's well-known bus name.
  const std::string& bus_name() const;

  struct State;

 private:
  explicit StatusNotifierTray(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace mb
