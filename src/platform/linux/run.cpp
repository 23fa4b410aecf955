#include "platform/linux/run.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/app_context.h"
#include "app/app_services.h"
#include "app/autostart_entry.h"
#include "app/thread_facility.h"
#include "app/window_rules.h"
#include "platform/linux/automation.h"
#include "platform/linux/build_options.h"
#include "platform/linux/context_thread.h"
#include "platform/linux/fatal_error.h"
#include "platform/linux/gio_opener.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/process_restart.h"
#include "platform/linux/secret_service_store.h"
#include "platform/linux/service_commands.h"
#include "platform/linux/setup_app.h"
#include "platform/linux/shell.h"
#include "platform/linux/shell_app.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/updater_service.h"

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

// The process service's restart: the new process must find the application's id free, or it would hand
// its command line to this one and end. Ends this process when the new one has started.
PlatformError restart_as_primary(SingleInstance& guard, const std::vector<std::string>& args, ShellApp& app) {
  if (auto failed = guard.release()) return failed;
  if (auto failed = restart_process(args)) {
    // Still the running instance: a later launch must find it again.
    if (auto lost = guard.reclaim()) std::fprintf(stderr, "Meterbloom: %s\n", lost->c_str());
    return failed;
  }
  app.exit(0);
}

// The background threads: the system's, with a shorter tick when the test build is told so.
AppServicesOptions services_options() {
  AppServicesOptions options;
  if constexpr (kAutomationBuild) options.threads = test_tick_facility();
  return options;
}

}  // namespace

void run(int argc, char** argv) {
  mark_main_thread();
  prepare_environment();
  const std::vector<std::string> args(argv, argv + argc);

  // Steps 1 to 3, the builder. The single-instance guard is the first service: its callback reveals the
  // popup of this instance for every later launch. The others (opener, notifications, launch at login,
  // updater, process) are made in that order once the guard has let this process through (step 5). The
  // handlers: the command dispatcher and the window-event handler are the shell's (shell.cpp), the setup
  // step runs below.
  std::shared_ptr<ShellApp> app;
  SingleInstance guard(kAppIdentifier, [&app](std::vector<std::string> second_args, std::string cwd) {
    if (app) on_second_instance(*app, second_args, cwd);
  });

  // Step 4: the application context, built on a thread of its own while this one waits.
  const AppContext context =
      build_context_on_thread([] { return context_thread_main(embedded_page_tables()); });

  // Step 5: the shell. Everything below lives until the process ends, which happens inside the event loop:
  // none of it is ever destroyed (no handler of the program's own runs at exit).
  g_set_prgname(std::string(kShortName).c_str());
  g_set_application_name(context.config.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    fatal_error(std::string(kRunFailedText) + "cannot open display " +
                (display ? display : "(DISPLAY is not set)"));
  }
  const auto registered = guard.register_instance();
  if (const auto* error = std::get_if<std::string>(&registered))
    fatal_error(std::string(kRunFailedText) + *error);
  if (!std::get<bool>(registered)) {
    // A second instance: the running one reveals its popup; this one ends with its answer, having made
    // no window, tray icon or setup of its own.
    const int status = guard.hand_over(argc, argv);
    std::fflush(nullptr);
    ::_exit(status);
  }

  // The other services, in their order: opener, notifications, launch at login, updater, process (the
  // restart below, which needs the guard and the handle).
  GioOpener opener;
  LibnotifyNotifier notifier(context.config.product_name);
  const XdgAutostart autostart = XdgAutostart::for_this_process({std::string(kAutostartedArg)});
  SecretServiceStore store;
  AppServices services(store, environment_from_process(), services_options());
  // The logs are read while the shell is built and the web process starts: the setup step's summary then
  // finds them read, or waits only for the rest of the read, rather than reading every log itself while
  // the event loop, and with it the page's load, stands still.
  (void)services.start_loading_records();
  app = std::make_shared<ShellApp>(notifier, opener);
  const auto opener_scope = context.grants.plugin_scopes.find(kOpenerPlugin);
  ServiceCommands commands = service_commands(ShellServices{
      .autostart = autostart,
      .opener_scope = opener_scope == context.grants.plugin_scopes.end() ? nullptr : &opener_scope->second,
      .open_url = [&opener](std::string_view url) { return opener.open_uri(url); },
      .restart = [&guard, &args, app] { return restart_as_primary(guard, args, *app); },
  });
  add_updater_service(commands, context, services.commands().jobs);

  std::unique_ptr<Shell> shell;
  try {
    shell = std::make_unique<Shell>(context, services, *app, std::move(commands));
  } catch (...) {
    fatal_error(std::string(kRunFailedText) + exception_text(std::current_exception()));
  }

  // Step 6: the setup step once, then the event loop for the rest of the process's life.
  try {
    if (const PlatformError failed = setup_app(app, services, context, args)) {
      fatal_error(std::string(kSetupFailedText) + *failed);
    }
  } catch (...) {
    fatal_error(std::string(kSetupFailedText) + exception_text(std::current_exception()));
  }
  gtk_main();
  app->exit(0);
}

}  // namespace mb::platform
