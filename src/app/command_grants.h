#pragma once
// Which commands of the shell and its services the page may call: one fixed allow-list for the window
// "main" and calls from the application's own page, and the opener's URL patterns. The application's
// own commands are never checked against it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mb {

enum class GrantOrigin { kLocal, kRemote };

struct CommandGrant {
  GrantOrigin origin = GrantOrigin::kLocal;
  std::vector<std::string> window_patterns;   // glob patterns over the calling window's label
  std::vector<std::string> webview_patterns;  // glob patterns over the calling web view's label
  std::optional<std::uint64_t> scope;         // index into the command scopes
};

// One allow or deny value of a scope; the opener's values name a URL pattern and no program.
struct ScopeValue {
  std::string url;
};
struct PluginScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct CapabilityGrant {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
  std::map<std::uint64_t, PluginScope> command_scopes;
  std::map<std::string, PluginScope, std::less<>> plugin_scopes;
  bool application_commands_gated = false;
};

// The 119 granted identifiers, in byte order.
const std::vector<std::string_view>& granted_command_ids();

// The list of the window "main": every granted identifier with one local grant for "main", and the
// opener's scope (mailto:*, tel:*, http://*, https://*).
CapabilityGrant build_capability_grant();

// Whole-text glob: "*" matches any run of characters ("/" included); everything else matches itself,
// case-sensitively.
bool glob_match(std::string_view pattern, std::string_view text);

// The grants that let this call through; nothing when it is refused. Denied entries are consulted
// first, then the identifier's allowed grants, kept when the origin matches (local with local) and a
// web-view pattern matches the web view's label or a window pattern the window's label.
std::optional<std::vector<CommandGrant>> resolve_command_access(const CapabilityGrant& grants,
                                                                std::string_view command_id,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                bool local_origin);

// "Command X not allowed by ACL"
std::string command_not_allowed_text(std::string_view command_id);

// Whether the opener may open the URL, given the program named for it (empty: none): refused by a deny
// value, else accepted by an allow value whose pattern matches and that names no program. The refusal
// text otherwise: "Not allowed to open url URL" and, when a program was named, " with PROGRAM".
std::optional<std::string> opener_url_refusal(const PluginScope& scope, std::string_view url,
                                              std::string_view program);

}  // namespace mb
