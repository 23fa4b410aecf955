#pragma once
// The window side of the desktop shell, built from the application context: the popup window "main" with
// the web view that shows the page, the command bridge into the application's commands and the services'
// commands, and the window's events wired to the window rules. Built on the event-loop thread, once; it
// lives as long as the process.
#include <webkit2/webkit2.h>

#include <memory>

#include "app/app_context.h"
#include "app/app_services.h"
#include "app/command_router.h"
#include "platform/linux/command_bridge.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/page_view.h"
#include "platform/linux/popup_window.h"
#include "platform/linux/shell_app.h"

namespace mb::platform {

class Shell {
 public:
  // Creates the window of the configuration, hidden, registers it with the application handle and
  // starts loading the page. The context, the services and the handle must outlive the shell.
  Shell(const AppContext& context, const AppServices& services, ShellApp& app, ServiceCommands commands);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

 private:
  void on_message(std::string_view message, bool own_page, Responder respond);

  const AppContext& context_;
  const AppServices& services_;
  ShellApp& app_;
  // The commands of the shell's services by identifier; a granted one without a handler is not found.
  ServiceCommands service_commands_;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_;
  std::unique_ptr<PageView> page_;
  std::unique_ptr<CommandBridge> bridge_;
  std::shared_ptr<PopupWindow> window_;
};

}  // namespace mb::platform
