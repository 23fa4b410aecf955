#include "platform/linux/setup_app.h"

#include <utility>
#include <variant>

#include "app/tray_tooltip.h"
#include "app/window_rules.h"
#include "platform/linux/status_notifier_tray.h"
#include "platform/linux/tray_icon_pictures.h"

namespace mb::platform {

PlatformError setup_app(const std::shared_ptr<ShellApp>& app, const AppServices& services,
                        const AppContext& context, const std::vector<std::string>& args) {
  // Steps 1 to 4: the shared state, the overrides example file, the start-up price synchronisation and
  // OpenAI refresh.
  setup_core(services, *app);

  // Step 5: the tray menu, "Open" then "Exit".
  std::vector<TrayMenuItem> menu = {{std::string(kOpenMenuId), std::string(kOpenMenuText)},
                                    {std::string(kQuitMenuId), std::string(kQuitMenuText)}};

  // Step 6: a complete summary on this thread, before the icon and the popup appear.
  const double amount = tray_today_amount(services.spend());

  // Step 7: the icon with the default window icon (and the same icon at the larger sizes panels draw)
  // and today's spend; no title. The handlers run on this thread and use the handle, which lives as long
  // as the process.
  AppHandle& handle = *app;
  auto tray = StatusNotifierTray::create(
      TrayIconOptions{
          .id = context.config.identifier,
          .title = "",
          .icon = context.default_window_icon,
          .larger_icons = larger_tray_icons(),
          .tooltip = tray_tooltip_text(amount),
          .menu = std::move(menu),
      },
      TrayIconHandlers{
          .on_icon_event = [&handle](TrayIconEventKind event) { handle_tray_icon_event(handle, event); },
          .on_menu_item = [&handle](std::string_view item_id) { handle_tray_menu_event(handle, item_id); },
      });
  if (auto* error = std::get_if<std::string>(&tray)) return std::move(*error);
  app->add_tray_icon(kMainTrayId, std::get<std::shared_ptr<StatusNotifierTray>>(std::move(tray)));

  // Step 8: the tick thread, with a clone of the handle; its first update comes a tick from now.
  services.threads().spawn_tick_thread(app);

  // Step 9: a start at login leaves the popup hidden; every other start reveals it.
  if (has_autostarted_arg(args)) {
    if (const auto window = handle.window(kMainWindowLabel)) (void)window->hide();
  } else {
    reveal_on_launch(handle);
  }
  return std::nullopt;
}

void on_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
  reveal_on_launch(app);
}

}  // namespace mb::platform
