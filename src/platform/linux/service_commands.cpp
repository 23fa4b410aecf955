/*
 * Builds the table of service commands, keyed by the full "plugin:NAME|COMMAND" identifier, and
 * fills it through the three add_ functions. Each handler answers through its Responder: JSON null
 * or a value on success, and the error's text on failure. Exit is the exception, because it ends
 * the process instead of answering. The autostart handlers hold the XdgAutostart by reference, so
 * it must outlive the table. The opener and process handlers own moved copies of their scope and
 * functions. Because insert_or_assign is used, adding a command under an identifier that is
 * already present replaces the earlier handler.
 */
#include "platform/linux/service_commands.h"

#include <string>
#include <utility>
#include <variant>

#include "app/command_args.h"

namespace mb::platform {
namespace {

// The answer of a command that succeeds with nothing to return.
constexpr std::string_view kNullJson = "null";

// The name the argument errors give: the part after "|".
std::string_view command_name(std::string_view id) {
  // For "plugin:opener|open_url" this gives "open_url". If the separator is absent, find returns
  // npos, which wraps to 0 when 1 is added, so the whole identifier comes back.
  return id.substr(id.find(kPluginCommandSeparator) + 1);
}

// A PlatformError that holds text is a failure and goes back as that text; an empty one is a
// success and answers null.
void answer(const Responder& respond, const PlatformError& error) {
  if (error) {
    respond(CommandError{*error});
  } else {
    respond(CommandResult{std::string(kNullJson)});
  }
}

}  // namespace

void add_autostart_commands(ServiceCommands& commands, const XdgAutostart& autostart) {
  commands.insert_or_assign(std::string(kAutostartIsEnabledCommand),
                            [&autostart](AppHandle&, std::string_view, Responder respond) {
                              // is_enabled answers either a bool or an error's text; the text is
                              // checked first, so the bool is read only when there is no error.
                              const auto enabled = autostart.is_enabled();
                              if (const auto* error = std::get_if<std::string>(&enabled)) {
                                respond(CommandError{*error});
                              } else {
                                // The answer is the JSON literal true or false, not a quoted
                                // string.
                                respond(CommandResult{std::get<bool>(enabled) ? "true" : "false"});
                              }
                            });
  commands.insert_or_assign(
      std::string(kAutostartEnableCommand),
      [&autostart](AppHandle&, std::string_view, Responder respond) { answer(respond, autostart.enable()); });
  commands.insert_or_assign(std::string(kAutostartDisableCommand),
                            [&autostart](AppHandle&, std::string_view, Responder respond) {
                              answer(respond, autostart.disable());
                            });
}

void add_opener_commands(ServiceCommands& commands, PluginScope scope,
                         std::function<PlatformError(std::string_view url)> open_url) {
  commands.insert_or_assign(
      std::string(kOpenerOpenUrlCommand), [scope = std::move(scope), open_url = std::move(open_url)](
                                              AppHandle&, std::string_view args_json, Responder respond) {
        // CommandArgs gets the short name, so its argument errors name "open_url" rather than the
        // whole identifier.
        const CommandArgs args(command_name(kOpenerOpenUrlCommand), args_json);
        auto url = args.required_string(kUrlArg);
        // Both arguments are checked before the scope, so a malformed call is answered with its
        // argument error and nothing is opened.
        if (auto* error = std::get_if<ArgError>(&url))
          return respond(CommandError{std::move(error->message)});
        auto with = args.optional_string(kWithArg);
        if (auto* error = std::get_if<ArgError>(&with))
          return respond(CommandError{std::move(error->message)});
        const std::string& target = std::get<std::string>(url);
        // A missing or null "with" becomes the empty program, which is what opener_url_refusal
        // sees when no program was named.
        const std::string program = std::get<std::optional<std::string>>(with).value_or("");
        // The refusal check comes before open_url, so a refused URL is never handed to the opener.
        if (auto refusal = opener_url_refusal(scope, target, program)) {
          return respond(CommandError{std::move(*refusal)});
        }
        answer(respond, open_url(target));
      });
}

void add_process_commands(ServiceCommands& commands, std::function<PlatformError()> restart) {
  commands.insert_or_assign(std::string(kProcessRestartCommand),
                            [restart = std::move(restart)](AppHandle&, std::string_view, Responder respond) {
                              // Returns only when the new process could not be started.
                              answer(respond, restart());
                            });
  commands.insert_or_assign(
      std::string(kProcessExitCommand), [](AppHandle& app, std::string_view args_json, Responder respond) {
        // The code must be a 32-bit integer; a missing or out-of-range value is answered as an
        // argument error.
        const auto code = CommandArgs(command_name(kProcessExitCommand), args_json).required_int32(kCodeArg);
        if (const auto* error = std::get_if<ArgError>(&code)) return respond(CommandError{error->message});
        // Nothing is answered on success, because exit ends the process.
        app.exit(std::get<std::int32_t>(code));
      });
}

ServiceCommands service_commands(const ShellServices& services) {
  ServiceCommands commands;
  add_autostart_commands(commands, services.autostart);
  // A missing opener scope is replaced by a default PluginScope, under which every URL is refused.
  add_opener_commands(commands, services.opener_scope ? *services.opener_scope : PluginScope{},
                      services.open_url);
  add_process_commands(commands, services.restart);
  return commands;
}

}  // namespace mb::platform
