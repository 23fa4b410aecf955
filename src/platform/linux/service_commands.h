#pragma once
// The commands of the shell's services that the page reaches as "plugin:NAME|COMMAND" once the command
// grants let the call through: launch at login, the opener and the process service. Every handler runs
// in place, on the event loop, and answers before it returns (the process service's restart and exit
// end the process instead).
#include <functional>
#include <string_view>

#include "app/app_handle.h"
#include "app/autostart_entry.h"
#include "app/command_grants.h"
#include "app/command_router.h"

namespace mb::platform {

inline constexpr std::string_view kAutostartIsEnabledCommand = "plugin:autostart|is_enabled";
inline constexpr std::string_view kAutostartEnableCommand = "plugin:autostart|enable";
inline constexpr std::string_view kAutostartDisableCommand = "plugin:autostart|disable";
inline constexpr std::string_view kOpenerOpenUrlCommand = "plugin:opener|open_url";
inline constexpr std::string_view kProcessRestartCommand = "plugin:process|restart";
inline constexpr std::string_view kProcessExitCommand = "plugin:process|exit";

// The argument keys: open_url {"url": text, "with": text or null}, exit {"code": 32-bit integer}.
inline constexpr std::string_view kUrlArg = "url";
inline constexpr std::string_view kWithArg = "with";
inline constexpr std::string_view kCodeArg = "code";

// Launch at login: is_enabled answers true or false, enable and disable null; each failure its text.
void add_autostart_commands(ServiceCommands& commands, const XdgAutostart& autostart);

// open_url: a URL the scope lets through (and no program named) goes to open_url, which answers its
// failure's text; anything else is refused with opener_url_refusal's text and nothing is opened.
void add_opener_commands(ServiceCommands& commands, PluginScope scope,
                         std::function<PlatformError(std::string_view url)> open_url);

// restart: `restart` starts the program again as the primary instance and ends this process; when it
// returns, the start failed and the call is answered with its text (or null when it gave none). exit: ends
// the process with the code through the application handle.
void add_process_commands(ServiceCommands& commands, std::function<PlatformError()> restart);

// What the service commands work with; each outlives the shell.
struct ShellServices {
  const XdgAutostart& autostart;
  // The opener's scope from the command grants; absent: every URL is refused.
  const PluginScope* opener_scope;
  std::function<PlatformError(std::string_view url)> open_url;
  std::function<PlatformError()> restart;
};

// Every service's commands, by identifier: one line per service.
ServiceCommands service_commands(const ShellServices& services);

}  // namespace mb::platform
