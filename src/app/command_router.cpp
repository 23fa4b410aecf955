/*
 * Turns one page message into a routed call and sends exactly one answer back.
 * parse_bridge_message caps the size, parses the JSON and extracts a text "cmd" and an object
 * "args", returning an error text for anything else. route_call wraps the responder so that only
 * its first use goes through, then hands the call to route inside a catch-all. route passes
 * "plugin:" identifiers, remote calls and gated application commands through
 * resolve_command_access. It then sends application commands to dispatch_command and service
 * commands to the handler registered under the full identifier.
 */
#include "app/command_router.h"

#include <simdjson.h>

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "app/command_args.h"
#include "app/command_grants.h"
#include "app/thread_facility.h"
#include "json/json_reader.h"

namespace mb {
namespace {

constexpr std::string_view kCmdKey = "cmd";
constexpr std::string_view kArgsKey = "args";
constexpr std::string_view kNoArgsJson = "{}";
// Keeps the limit written in kMessageTooLargeText in step with the constant used at the size
// check.
static_assert(kMaxBridgeMessageBytes == 1048576, "kMessageTooLargeText names the limit");

std::string refusal(std::string_view prefix, std::string_view detail) {
  std::string text(prefix);
  text.append(detail);
  return text;
}

bool is_plugin_command(std::string_view id) {
  return id.starts_with(kPluginCommandPrefix);
}

// The command name of "plugin:NAME|COMMAND": the part after the first "|"; nothing without one.
std::optional<std::string_view> plugin_command_name(std::string_view id) {
  // The search starts after the prefix and takes the first separator: "plugin:app|name" gives
  // "name".
  const std::size_t bar = id.find(kPluginCommandSeparator, kPluginCommandPrefix.size());
  if (bar == std::string_view::npos) return std::nullopt;
  return id.substr(bar + 1);
}

void route(const CapabilityGrant& grants, const ServiceCommands& services, const CommandContext& commands,
           AppHandle& app, const CallOrigin& origin, const BridgeCall& call, const Responder& respond) {
  const std::string_view id = call.command;
  const bool plugin = is_plugin_command(id);
  // The application's own commands from its own page are never checked; everything else passes the grants.
  const bool checked = plugin || !origin.local || grants.application_commands_gated;
  if (checked) {
    // A "plugin:" identifier with no separator is refused before the grants are consulted.
    const bool addressable = !plugin || plugin_command_name(id).has_value();
    if (!addressable ||
        !resolve_command_access(grants, id, origin.window_label, origin.webview_label, origin.local)) {
      respond(CommandError{command_not_allowed_text(id)});
      return;
    }
  }
  if (!plugin) {
    // A false return means the name is unknown and nothing was answered, so this call answers
    // instead.
    if (!dispatch_command(commands, app, id, call.args_json, respond)) {
      respond(CommandError{command_not_found_text(id)});
    }
    return;
  }
  // An empty std::function is treated like a missing one, so a call on it never happens.
  const auto handler = services.find(id);
  if (handler == services.end() || !handler->second) {
    // Every plugin identifier went through the check above, which required a separator, so the
    // name is present here.
    respond(CommandError{command_not_found_text(*plugin_command_name(id))});
    return;
  }
  handler->second(app, call.args_json, respond);
}

}  // namespace

std::variant<BridgeCall, std::string> parse_bridge_message(std::string_view message) {
  // Refused before parsing, so an oversized message costs no parse work.
  if (message.size() > kMaxBridgeMessageBytes) return std::string(kMessageTooLargeText);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (const auto code = json::parse(parser, message).get(root); code != simdjson::SUCCESS) {
    return refusal(kMessageNotJsonPrefix, json::error_text(code));
  }
  if (!root.is_object()) return refusal(kMessageNotObjectPrefix, json_type_name(root));

  // With a duplicated key, the last value counts.
  const auto cmd = json::find_last(root, kCmdKey);
  if (!cmd) return std::string(kMessageWithoutCmdText);
  const auto command = json::text(*cmd);
  if (!command) return refusal(kCmdNotTextPrefix, json_type_name(*cmd));

  // A call without "args" gets an empty object.
  BridgeCall call{std::string(*command), std::string(kNoArgsJson)};
  if (const auto args = json::find_last(root, kArgsKey)) {
    if (!args->is_object()) return refusal(kArgsNotObjectPrefix, json_type_name(*args));
    // The object is rewritten compactly; a present "args" that is not an object, null included,
    // was refused just above.
    call.args_json = simdjson::minify(*args);
  }
  return call;
}

void route_call(const CapabilityGrant& grants, const ServiceCommands& services,
                const CommandContext& commands, AppHandle& app, const CallOrigin& origin,
                const BridgeCall& call, Responder respond) {
  // Marks the call answered before the answer goes out, so that a failure after it (or in it) is not
  // answered a second time.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Held in shared pointers so that copies of the wrapper made by handlers share one flag and one
  // responder.
  auto once = std::make_shared<Responder>(std::move(respond));
  const Responder tracked = [answered, once](CommandAnswer answer) {
    // exchange returns the previous value, so only the first answer gets through and later ones
    // are dropped.
    if (answered->exchange(true)) return;
    (*once)(std::move(answer));
  };
  try {
    route(grants, services, commands, app, origin, call, tracked);
  } catch (...) {
    // When the call was already answered, the exception is swallowed, and nothing reaches the
    // caller.
    if (answered->exchange(true)) return;
    try {
      (*once)(CommandError{std::string(kCommandFailedPrefix) + call.command + ": " +
                           exception_text(std::current_exception())});
    } catch (...) {
      // The responder itself failed: nothing is left to answer with, and nothing may escape.
    }
  }
}

}  // namespace mb
