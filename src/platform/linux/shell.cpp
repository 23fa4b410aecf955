/*
 * Builds the popup window "main" and its page in a fixed order. It first looks up the window's
 * configuration, then creates the web context, the content manager, the page view and the command
 * bridge. Next it builds the popup window around the page's widget and registers it with the
 * handle, and only then does it start loading. Messages from the page reach on_message through the
 * bridge; there they are parsed and routed against the grants, the service commands and the
 * application's commands.
 */
#include "platform/linux/shell.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "app/window_rules.h"
#include "platform/linux/automation.h"
#include "platform/linux/build_options.h"
#include "platform/linux/page_scheme.h"

namespace mb::platform {
namespace {

const WindowConfig& main_window_config(const AppContext& context) {
  for (const auto& window : context.config.windows) {
    if (window.label == kMainWindowLabel) return window;
  }
  // Without a "main" entry the constructor throws and no shell is built.
  throw std::runtime_error("the configuration has no window \"main\"");
}

}  // namespace

Shell::Shell(const AppContext& context, const AppServices& services, ShellApp& app, ServiceCommands commands)
    : context_(context), services_(services), app_(app), service_commands_(std::move(commands)) {
  const WindowConfig& config = main_window_config(context);
  web_context_ = create_page_context(context);
  content_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  page_ = std::make_unique<PageView>(web_context_.get(), content_.get(), page_uri(config.url));
  bridge_ = std::make_unique<CommandBridge>(
      content_.get(), page_->view(), [this](std::string_view message, bool own_page, Responder respond) {
        on_message(message, own_page, respond);
      });
  // bridge_ already exists at this point, so a replaced page can always reset it.
  page_->on_page_replaced([this] { bridge_->page_replaced(); });

  window_ = std::make_shared<PopupWindow>(config, page_->widget());
  window_->set_event_handler(
      [&app](PopupWindow& window, WindowEventKind event) { handle_window_event(app, window, event); });
  app_.add_window(config.label, window_);

  if constexpr (kAutomationBuild) {
    enable_automation(web_context_.get(), page_->view(), context.package, [&app] { app.exit(0); });
  }
  // Loading starts last, once the bridge is listening and the window is registered, so the page's
  // first calls have somewhere to go.
  page_->load();
}

void Shell::on_message(std::string_view message, bool own_page, Responder respond) {
  auto parsed = parse_bridge_message(message);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    // A message that does not parse is answered with the parse error and never reaches the router.
    respond(CommandError{std::move(*error)});
    return;
  }
  // The window's label fills both label fields of the origin; own_page comes from the bridge.
  const CallOrigin origin{window_->label(), window_->label(), own_page};
  route_call(context_.grants, service_commands_, services_.commands(), app_, origin,
             std::get<BridgeCall>(parsed), std::move(respond));
}

}  // namespace mb::platform
