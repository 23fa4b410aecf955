#include "platform/linux/run.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/app_services.h"
#include "app/thread_facility.h"
#include "app/window_rules.h"
#include "platform/linux/context_thread.h"
#include "platform/linux/fatal_error.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/secret_service_store.h"
#include "platform/linux/shell.h"
#include "platform/linux/shell_app.h"

namespace mb::platform {
namespace {

// Set while the process has one thread, before anything reads the environment.
void prepare_environment() {
  // The web process inherits it: the page is small, and JavaScriptCore's JIT costs more memory than it
  // saves time here. A value the environment already holds is kept.
  setenv("JSC_useJIT", "0", 0);
  // Wayland does not let a client place its own window, and every reveal docks the popup at a corner:
  // prefer X11 (XWayland) unless the user chose a backend.
  if (!std::getenv("GDK_BACKEND")) gdk_set_allowed_backends("x11,*");
}

// The setup step: the core's part, then the launch decision. The tray icon and the tick thread are not
// part of the shell yet.
void setup_app(const AppServices& services, AppHandle& app, const std::vector<std::string>& args) {
  setup_core(services, app);
  if (has_autostarted_arg(args)) {
    // A hide that fails leaves nothing else to do at start-up.
    if (const auto window = app.window(kMainWindowLabel)) (void)window->hide();
  } else {
    reveal_on_launch(app);
  }
}

}  // namespace

void run(int argc, char** argv) {
  mark_main_thread();
  prepare_environment();
  const std::vector<std::string> args(argv, argv + argc);

  const AppContext context =
      build_context_on_thread([] { return context_thread_main(embedded_page_tables()); });

  g_set_prgname(std::string(kShortName).c_str());
  g_set_application_name(context.config.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    fatal_error(std::string(kRunFailedText) + "cannot open display " +
                (display ? display : "(DISPLAY is not set)"));
  }

  // Everything below lives until the process ends, which happens inside the event loop: none of it is
  // ever destroyed (no handler of the program's own runs at exit).
  SecretServiceStore store;
  AppServices services(store, environment_from_process());
  ShellApp app;
  std::unique_ptr<Shell> shell;
  try {
    shell = std::make_unique<Shell>(context, services, app);
  } catch (...) {
    fatal_error(std::string(kRunFailedText) + exception_text(std::current_exception()));
  }
  try {
    setup_app(services, app, args);
  } catch (...) {
    fatal_error(std::string(kSetupFailedText) + exception_text(std::current_exception()));
  }
  gtk_main();
  app.exit(0);
}

}  // namespace mb::platform
