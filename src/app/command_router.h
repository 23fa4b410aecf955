#pragma once
// The native end of the command bridge: one message of the page in, one answer out. A message is read
// (outside input: it may be anything), "plugin:" identifiers pass the command grants, application
// commands go to dispatch_command, and granted service commands to their handlers.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "app/app_handle.h"
#include "app/command_reply.h"
#include "app/commands.h"

namespace mb {

struct CapabilityGrant;

// One call of the page: the command identifier and its arguments, a JSON object as text.
struct BridgeCall {
  std::string command;
  std::string args_json;
};

// The largest message read: the page's calls are a few hundred bytes, and a larger one is refused before
// it is parsed.
inline constexpr std::size_t kMaxBridgeMessageBytes = 1 << 20;

// The refusals of a message that is not a call. Texts naming a JSON type end with it ("array", …).
inline constexpr std::string_view kMessageTooLargeText = "bridge message too large (over 1048576 bytes)";
// A message that is not text, or text with an unpaired surrogate, is refused before it is read.
inline constexpr std::string_view kMessageNotTextText = "bridge message is not a string";
inline constexpr std::string_view kMessageNotUnicodeText = "bridge message is not well-formed UTF-16 text";
inline constexpr std::string_view kMessageNotJsonPrefix = "bridge message is not valid JSON: ";
inline constexpr std::string_view kMessageNotObjectPrefix = "bridge message is not a JSON object: ";
inline constexpr std::string_view kMessageWithoutCmdText = "bridge message has no \"cmd\"";
inline constexpr std::string_view kCmdNotTextPrefix = "bridge message \"cmd\" is not a string: ";
inline constexpr std::string_view kArgsNotObjectPrefix = "bridge message \"args\" is not an object: ";

// Reads a bridge message {"cmd": text, "args": object}. Anything else (not JSON, not an object, no
// text "cmd", "args" present but not an object, null included) answers a clear error text and runs
// nothing. A missing "args" reads as {}. A key given twice counts with its last value; other keys are
// ignored. args_json is the arguments object re-written compact.
[[nodiscard]] std::variant<BridgeCall, std::string> parse_bridge_message(std::string_view message);

// Where a call comes from: the calling window's and web view's labels, and whether the page is the
// application's own (served from the embedded files).
struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  bool local = true;
};

// The handler of one service command ("plugin:autostart|enable", …): answers through the responder,
// exactly once, from any thread. args_json lives only for the call: a handler that answers later keeps
// a copy.
using ServiceHandler = std::function<void(AppHandle& app, std::string_view args_json, Responder respond)>;
// Full identifier → handler.
using ServiceCommands = std::map<std::string, ServiceHandler, std::less<>>;

// Routes one call: an application command to dispatch_command ("Command X not found" when it is none);
// a "plugin:" identifier through resolve_command_access first ("Command X not allowed by ACL" when
// refused), then to its service handler ("Command NAME not found", NAME the part after "|", when the
// grants allow it but no handler exists). A "plugin:" identifier without "|" is refused like one the
// grants refuse. An application command from a page that is not the application's own passes the grants
// too (and, holding no grant, is refused). Answers through `respond` exactly once and never throws: a
// failure that escapes a handler answers kCommandFailedPrefix, the identifier, ": " and what failed,
// unless the call was already answered.
void route_call(const CapabilityGrant& grants, const ServiceCommands& services,
                const CommandContext& commands, AppHandle& app, const CallOrigin& origin,
                const BridgeCall& call, Responder respond);

}  // namespace mb
