/*
 * Builds the fixed capability grant and answers access questions against it.
 * build_capability_grant gives every identifier of the sorted constant table one local grant whose
 * only window pattern is kMainWindowLabel, and registers the opener's scope of four URL patterns
 * under kOpenerPlugin. resolve_command_access checks the denied entries for an identifier first,
 * then keeps the allowed grants whose origin and label patterns fit the caller. Label and URL
 * patterns are both tested with glob_match, where only "*" is special. opener_url_refusal applies
 * a plugin scope's deny and allow values to a URL and writes the refusal text.
 */
#include "app/command_grants.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/app_handle.h"

namespace mb {
namespace {

// What the window's capability resolves to: the default sets of the shell core's areas (app, event,
// image, menu, path, resources, tray, webview, window) and of the services (autostart, notification,
// opener, process, updater). No command that moves, resizes, shows, hides, closes or retitles a window
// is among them, nor opening a path. Kept in byte order so that a look-up can search it.
constexpr std::array<std::string_view, kGrantedCommandCount> kGrantedCommandIds = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:autostart|disable",
    "plugin:autostart|enable",
    "plugin:autostart|is_enabled",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|exit",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};
// Checked at compile time, so an identifier added out of order fails the build. The array has
// exactly kGrantedCommandCount slots, so surplus literals do not compile, and missing ones leave
// empty views at the end that break this order.
static_assert(std::ranges::is_sorted(kGrantedCommandIds), "the identifiers are kept in byte order");
// On sorted data any duplicate sits next to its twin, so one neighbour scan finds them all; a
// duplicate would otherwise be dropped silently by the map insert in build_capability_grant.
static_assert(std::ranges::adjacent_find(kGrantedCommandIds) == kGrantedCommandIds.end(),
              "every identifier is granted once");

// The opener's default URL patterns, in the order the scope lists them.
constexpr std::array<std::string_view, 4> kOpenerUrlPatterns = {"mailto:*", "tel:*", "http://*", "https://*"};

// An empty pattern list yields false, so a grant with no patterns of a kind matches nothing
// through that kind.
bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](const std::string& pattern) { return glob_match(pattern, text); });
}

// A local grant matches only a call whose page is local, and a remote grant never matches.
bool grant_matches(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
                   bool local_origin) {
  // Only the application's own page matches a local grant; a remote grant would need a URL pattern for
  // the page, which no grant carries.
  if (grant.origin != GrantOrigin::kLocal || !local_origin) return false;
  // The web-view patterns are tried first, and either kind is enough. Grants from
  // build_capability_grant carry only a window pattern, so the window label decides: window "main"
  // passes whatever the web view's label is.
  return any_glob_matches(grant.webview_patterns, webview_label) ||
         any_glob_matches(grant.window_patterns, window_label);
}

// Filters without changing the order.
std::vector<CommandGrant> matching_grants(const std::vector<CommandGrant>& grants,
                                          std::string_view window_label, std::string_view webview_label,
                                          bool local_origin) {
  // Copies each matching grant whole, its scope index included, so the result does not depend on
  // the source vector staying alive.
  std::vector<CommandGrant> kept;
  for (const CommandGrant& grant : grants) {
    if (grant_matches(grant, window_label, webview_label, local_origin)) kept.push_back(grant);
  }
  return kept;
}

// The opener's values name a URL pattern and no program, so a value matches only a request that names
// no program.
bool scope_value_matches(const ScopeValue& value, std::string_view url, std::string_view program) {
  // The program test comes first, so no glob is run when a program was named.
  return program.empty() && glob_match(value.url, url);
}

}  // namespace

// The views point into string literals, which live for the whole program.
const std::vector<std::string_view>& granted_command_ids() {
  // Built once, on the first call; function-local static initialisation is thread-safe, and later
  // calls return the same vector.
  static const std::vector<std::string_view> ids(kGrantedCommandIds.begin(), kGrantedCommandIds.end());
  return ids;
}

// Starts from a default CapabilityGrant, so denied_commands and command_scopes stay empty.
CapabilityGrant build_capability_grant() {
  CapabilityGrant grants;
  for (const std::string_view id : kGrantedCommandIds) {
    CommandGrant grant;
    grant.origin = GrantOrigin::kLocal;
    // The pattern holds no "*", so it matches only a window label equal to kMainWindowLabel.
    grant.window_patterns = {std::string(kMainWindowLabel)};
    // The static_asserts rule out duplicate identifiers, so every emplace inserts a new key.
    grants.allowed_commands.emplace(std::string(id), std::vector<CommandGrant>{std::move(grant)});
  }
  PluginScope opener;
  // Each allow value carries only a URL pattern, which is what scope_value_matches needs.
  for (const std::string_view pattern : kOpenerUrlPatterns)
    opener.allow.push_back(ScopeValue{std::string(pattern)});
  // No deny values are added, so for this scope only the allow list decides.
  grants.plugin_scopes.emplace(std::string(kOpenerPlugin), std::move(opener));
  // Left false, so route_call skips the grants for the application's own commands from its own
  // page.
  grants.application_commands_gated = false;
  return grants;
}

// Matches left to right, remembering the last "*" and retrying from one character further when the rest
// fails: a mismatch never backs up past the latest star, so the work stays within pattern × text steps
// however many stars the pattern holds.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Worked example, pattern "a*b" on "axb": "a" matches; "*" sets star=2 and star_text=1; "x"
  // fails against "b", so t becomes 2 with p back at 2; "b" matches; p reaches 3, the pattern's
  // size, giving true.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;  // the pattern position after the last "*" seen
  std::size_t star_text = 0;                  // the text position that "*" currently stretches to
  // An empty text skips the loop: "" and "*" then match, and "a" does not.
  while (t < text.size()) {
    // Taking the star first lets it match the empty run; the text position is not advanced here.
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::vector<CommandGrant>> resolve_command_access(const CapabilityGrant& grants,
                                                                std::string_view command_id,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                bool local_origin) {
  // Heterogeneous find (std::less<>) looks up by string_view without building a std::string. A
  // matching deny grant refuses the call even when an allow grant would match.
  if (const auto denied = grants.denied_commands.find(command_id); denied != grants.denied_commands.end()) {
    if (!matching_grants(denied->second, window_label, webview_label, local_origin).empty())
      return std::nullopt;
  }
  const auto allowed = grants.allowed_commands.find(command_id);
  // An identifier with no allowed entry is refused.
  if (allowed == grants.allowed_commands.end()) return std::nullopt;
  std::vector<CommandGrant> kept =
      matching_grants(allowed->second, window_label, webview_label, local_origin);
  // A present result therefore always holds at least one grant.
  if (kept.empty()) return std::nullopt;
  return kept;
}

// Built from kNotAllowedPrefix, the identifier and kNotAllowedSuffix.
std::string command_not_allowed_text(std::string_view command_id) {
  std::string text(kNotAllowedPrefix);
  text.append(command_id).append(kNotAllowedSuffix);
  return text;
}

std::optional<std::string> opener_url_refusal(const PluginScope& scope, std::string_view url,
                                              std::string_view program) {
  const auto matches = [&](const ScopeValue& value) { return scope_value_matches(value, url, program); };
  const bool allowed = std::ranges::none_of(scope.deny, matches) && std::ranges::any_of(scope.allow, matches);
  if (allowed) return std::nullopt;
  std::string text(kOpenUrlRefusedPrefix);
  text.append(url);
  // The program part is appended only when one was named.
  if (!program.empty()) text.append(kOpenUrlWithProgram).append(program);
  return text;
}

}  // namespace mb
