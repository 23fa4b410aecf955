#pragma once
// What the shell runs on its event loop for the program: the setup step, once when the loop is ready
// (shared state, background threads, the tray icon "main", and the popup revealed or left hidden), and
// the callback through which a second launch reveals the running instance's popup.
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/app_services.h"
#include "platform/linux/shell_app.h"

namespace mb::platform {

// Runs on the event-loop thread, after the shell has created the window "main" (hidden). `args` is the
// process's argument list, the program path first. Answers the error of a tray icon that cannot be built;
// throws SpawnError ("failed to spawn thread") when a background thread cannot be created. Either is
// fatal for the start.
PlatformError setup_app(const std::shared_ptr<ShellApp>& app, const AppServices& services,
                        const AppContext& context, const std::vector<std::string>& args);

// The single-instance guard's callback, on the event-loop thread: reveals the popup as a launch does.
// The second launch's arguments ("--autostarted" too) and working directory do not matter.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace mb::platform
