#pragma once
// The native end of the command bridge: one message of the page in, one answer out. A message is read
// (outside input: it may be anything), "plugin:" identifiers pass the command grants, application
// commands go to dispatch_command, and granted service commands to their handlers.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "app/app_handle.h"
#include "app/command_reply.h"
#include "app/commands.h"

namespace mb {

class CapabilityGrant;

// One call of the page: the command identifier and its arguments, a JSON object as text.
struct BridgeCall {
  std::string command;
  std::string args_json;
};

// Reads a bridge message {"cmd": text, "args": object}. Anything else (not JSON, not an object, no
// text "cmd", "args" present but not an object) answers a clear error text and runs nothing. A missing
// "args" reads as {}.
std::variant<BridgeCall, std::string> parse_bridge_message(std::string_view message);

// Where a call comes from: the calling window's and web view's labels, and whether the page is the
// application's own (served from the embedded files).
struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  bool local = true;
};

// The handler of one service command ("plugin:autostart|enable", …): answers through the responder,
// exactly once, from any thread.
using ServiceHandler = std::function<void(AppHandle& app, std::string_view args_json, Responder respond)>;
// Full identifier → handler.
using ServiceCommands = std::map<std::string, ServiceHandler, std::less<>>;

// Routes one call: an application command to dispatch_command ("Command X not found" when it is none);
// a "plugin:" identifier through resolve_command_access first ("Command X not allowed by ACL" when
// refused), then to its service handler ("Command NAME not found", NAME the part after "|", when the
// grants allow it but no handler exists). Answers through `respond` exactly once.
void route_call(const CapabilityGrant& grants, const ServiceCommands& services,
                const CommandContext& commands, AppHandle& app, const CallOrigin& origin,
                const BridgeCall& call, Responder respond);

}  // namespace mb
