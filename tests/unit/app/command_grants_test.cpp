/*
 * Checks the command grant table and the checks built on it. `granted_command_ids` is the sorted
 * list of "plugin:<plugin>|<command>" identifiers. `build_capability_grant` turns it into a
 * `CapabilityGrant`: one local grant per identifier for window "main", plus the opener's URL
 * scope. `resolve_command_access` matches a call's identifier, window, web view and origin against
 * denied, then allowed, entries using `glob_match`. `opener_url_refusal` checks a URL and program
 * against the opener scope and returns the refusal text, if any.
 */
#include "app/command_grants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace mb {
namespace {

// Takes the text between the prefix and the first '|'; without a '|' it keeps the rest. The prefix
// is removed unchecked, so callers must first check that the identifier has it.
std::string plugin_of(std::string_view id) {
  id.remove_prefix(kPluginCommandPrefix.size());
  return std::string(id.substr(0, id.find('|')));
}

// Sorted with no adjacent equal pair means the list has no duplicates; the binary searches in the
// next test depend on this order. The per-plugin counts add up to 119.
TEST(GrantedCommandIds, AreThe119IdentifiersOfTheDefaultSetsInByteOrder) {
  const auto& ids = granted_command_ids();
  ASSERT_EQ(ids.size(), 119u);
  EXPECT_TRUE(std::ranges::is_sorted(ids));
  EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end());

  std::map<std::string, int> per_plugin;
  for (const std::string_view id : ids) {
    SCOPED_TRACE(id);
    // Checked before `plugin_of`, which removes the prefix without looking.
    ASSERT_TRUE(id.starts_with("plugin:"));
    const std::size_t bar = id.find('|');
    ASSERT_NE(bar, std::string_view::npos);
    // A '|' right after the prefix would mean an empty plugin name, and one at the end an empty
    // command name; both are excluded.
    EXPECT_GT(bar, kPluginCommandPrefix.size());
    EXPECT_LT(bar + 1, id.size());
    ++per_plugin[plugin_of(id)];
  }
  const std::map<std::string, int> expected = {
      {"app", 8},           {"autostart", 3}, {"event", 4},   {"image", 5},   {"menu", 22},
      {"notification", 16}, {"opener", 2},    {"path", 8},    {"process", 2}, {"resources", 1},
      {"tray", 12},         {"updater", 4},   {"webview", 4}, {"window", 28},
  };
  EXPECT_EQ(per_plugin, expected);
  // The nine areas add up to 8+4+5+22+8+1+12+4+28 = 92; the other five plugins supply the
  // remaining 27 of 119.
  int core = 0;
  for (const char* area :
       {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"}) {
    core += per_plugin[area];
  }
  EXPECT_EQ(core, 92);
}

TEST(GrantedCommandIds, HoldThePageCallsAndNoCommandThatMovesShowsOrRetitlesAWindow) {
  const auto& ids = granted_command_ids();
  // A binary search is valid only because the list is sorted, which the previous test checks.
  const auto holds = [&](std::string_view id) { return std::ranges::binary_search(ids, id); };
  for (const std::string_view id :
       {"plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable",
        "plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart",
        "plugin:process|exit", "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
        "plugin:window|internal_toggle_maximize", "plugin:webview|internal_toggle_devtools",
        "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:tray|set_icon_with_as_template"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(holds(id));
  }
  // A bare application command such as "get_summary" is absent too: the list holds plugin
  // identifiers only.
  for (const std::string_view id :
       {"plugin:window|set_title", "plugin:window|hide", "plugin:window|show", "plugin:window|close",
        "plugin:window|set_size", "plugin:window|set_position", "plugin:window|start_dragging",
        "plugin:window|set_focus", "plugin:opener|open_path", "plugin:app|show", "plugin:app|hide",
        "plugin:webview|set_webview_size", "get_summary"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(holds(id));
  }
}

// Walks the allowed map in step with the identifier list, which checks that its keys come out in
// the same byte order and that every entry has exactly one grant. Besides those grants there is
// only the opener scope: no denied entries, no command scopes, and application commands not gated.
TEST(BuildCapabilityGrant, GivesEachIdentifierOneLocalGrantForMainAndTheOpenerItsFourPatterns) {
  const CapabilityGrant grants = build_capability_grant();
  ASSERT_EQ(grants.allowed_commands.size(), 119u);
  // The map's size was asserted first, so this iterator never runs past the end of the list.
  auto id = granted_command_ids().begin();
  for (const auto& [command, list] : grants.allowed_commands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(command, *id++);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].origin, GrantOrigin::kLocal);
    EXPECT_EQ(list[0].window_patterns, std::vector<std::string>{"main"});
    EXPECT_TRUE(list[0].webview_patterns.empty());
    EXPECT_FALSE(list[0].scope.has_value());
  }
  EXPECT_TRUE(grants.denied_commands.empty());
  EXPECT_TRUE(grants.command_scopes.empty());
  EXPECT_FALSE(grants.application_commands_gated);

  ASSERT_EQ(grants.plugin_scopes.size(), 1u);
  const auto opener = grants.plugin_scopes.find("opener");
  ASSERT_NE(opener, grants.plugin_scopes.end());
  std::vector<std::string> allow;
  for (const ScopeValue& value : opener->second.allow) allow.push_back(value.url);
  // The four patterns, in this order, are the whole allow list; the deny list is empty.
  EXPECT_EQ(allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener->second.deny.empty());
}

// Window labels and identifiers must match exactly: differences in case, a trailing space, an
// extra suffix or a missing part all refuse. A page that is not the application's own is refused
// even for a listed command. A granted call yields the single grant for "main".
TEST(ResolveCommandAccess, GrantsExactlyTheListedCommandsToWindowMainOfTheOwnPage) {
  const struct {
    std::string_view id;
    std::string_view window;
    bool local;
    bool granted;
  } cases[] = {
      {"plugin:autostart|enable", "main", true, true},
      {"plugin:autostart|enable", "settings", true, false},
      {"plugin:autostart|enable", "Main", true, false},
      {"plugin:autostart|enable", "main ", true, false},
      {"plugin:autostart|enable", "main2", true, false},
      {"plugin:autostart|enable", "", true, false},
      {"plugin:autostart|enable", "main", false, false},  // a page that is not the application's own
      {"plugin:autostart|is_enabled", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:process|restart", "main", true, true},
      {"plugin:process|exit", "main", true, true},
      {"plugin:webview|internal_toggle_devtools", "main", true, true},
      {"plugin:window|title", "main", true, true},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|hide", "main", true, false},
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:clipboard|read_text", "main", true, false},  // a plugin the shell does not have
      {"plugin:Autostart|enable", "main", true, false},
      {"plugin:autostart|enable ", "main", true, false},
      {"plugin:autostart|", "main", true, false},
      {"plugin:autostart", "main", true, false},
      {"autostart|enable", "main", true, false},
      {"get_summary", "main", true, false},  // not in the list: the router never asks for its own commands
      {"", "main", true, false},
  };
  const CapabilityGrant grants = build_capability_grant();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " from " + std::string(c.window) + (c.local ? "" : " (remote)"));
    // The call is made from window `c.window` with web view label "main", local or not as the case
    // says.
    const auto result = resolve_command_access(grants, c.id, c.window, "main", c.local);
    ASSERT_EQ(result.has_value(), c.granted);
    if (c.granted) {
      ASSERT_EQ(result->size(), 1u);
      EXPECT_EQ((*result)[0].window_patterns, std::vector<std::string>{"main"});
    }
  }
}

// A local grant matches when either its window patterns match the window or its web view patterns
// match the web view. Window "main" with web view "view" keeps `for_main` and `for_any_window`.
// Window "other" with web view "panel" keeps `for_any_window` and `for_panel_view`. The kept
// grants stay in list order.
TEST(ResolveCommandAccess, ConsultsDeniedEntriesFirstAndKeepsOnlyTheMatchingGrants) {
  CommandGrant for_main{GrantOrigin::kLocal, {"main"}, {}, std::nullopt};
  CommandGrant for_any_window{GrantOrigin::kLocal, {"*"}, {}, 7};
  CommandGrant for_panel_view{GrantOrigin::kLocal, {}, {"panel"}, std::nullopt};
  CommandGrant remote{GrantOrigin::kRemote, {"*"}, {"*"}, std::nullopt};
  CapabilityGrant grants;
  grants.allowed_commands["plugin:x|run"] = {for_main, for_any_window, for_panel_view, remote};

  auto kept = resolve_command_access(grants, "plugin:x|run", "main", "view", true);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].window_patterns, std::vector<std::string>{"main"});
  // The second grant kept is the any-window one, told apart by its scope of 7.
  EXPECT_EQ((*kept)[1].scope, std::optional<std::uint64_t>(7));

  kept = resolve_command_access(grants, "plugin:x|run", "other", "panel", true);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 2u);  // any window, and the web view "panel"

  // A remote page matches no grant, even one made for remote pages: none carries the page's URL pattern.
  EXPECT_FALSE(resolve_command_access(grants, "plugin:x|run", "main", "panel", false));

  // A denied entry that matches the caller refuses the call whatever the allowed list says; one for
  // another window does not.
  grants.denied_commands["plugin:x|run"] = {CommandGrant{GrantOrigin::kLocal, {"other"}, {}, std::nullopt}};
  // The denied entry names window "other", so it refuses this call even though `for_any_window`
  // would allow it; the call from "main" below is still allowed.
  EXPECT_FALSE(resolve_command_access(grants, "plugin:x|run", "other", "view", true));
  EXPECT_TRUE(resolve_command_access(grants, "plugin:x|run", "main", "view", true));
}

// The text repeats the identifier exactly as given, even one without a '|'.
TEST(CommandNotAllowedText, NamesTheFullIdentifier) {
  EXPECT_EQ(command_not_allowed_text("plugin:window|set_title"),
            "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(command_not_allowed_text("plugin:autostart"), "Command plugin:autostart not allowed by ACL");
}

// The match must cover the whole text. '*' matches any run of characters, including an empty one
// and one with '/'. Case is kept, and '?' and brackets are ordinary characters. The 30 "*a"
// pattern against 5000 'a's with no 'b' is a non-match that a matcher which retries every split of
// the stars could not finish in reasonable time.
TEST(GlobMatch, MatchesTheWholeTextWithStarsCrossingSlashesAndCaseKept) {
  const std::string many_stars = [] {
    std::string pattern;
    for (int i = 0; i < 30; ++i) pattern += "*a";
    return pattern + "b";
  }();
  const std::string many_as(5000, 'a');
  const std::string many_as_then_b = many_as + "b";
  const struct {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "mainx", false},
      {"main", "xmain", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "any/thing with/slashes", true},
      {"**", "", true},
      {"a*", "a", true},
      {"*a", "ba", true},
      {"*a", "ab", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYcZ", false},
      {"a*b*c", "acb", false},
      {"*.json", "dir/x.json", true},
      {"http://*", "http://example.com/a/b/c?q=1", true},
      {"http://*", "https://example.com", false},
      {"http://*", "HTTP://example.com", false},
      {"https://*", "https://", true},
      {"mailto:*", "mailto:someone@example.com", true},
      {"mailto:*", "xmailto:someone@example.com", false},
      {"?", "a", false},  // only "*" is special
      {"?", "?", true},
      {"[ab]", "a", false},
      {"[ab]", "[ab]", true},
      {many_stars, many_as, false},
      {many_stars, many_as_then_b, true},
  };
  for (const auto& c : cases) {
    // Texts are cut to 40 characters so the 5000-character cases still give a readable trace.
    SCOPED_TRACE(std::string(c.pattern.substr(0, 40)) + " ~ " + std::string(c.text.substr(0, 40)));
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches);
  }
}

// Only the four default schemes are accepted, matched with case kept and from the first character.
// Any named program refuses the call. The refusal reads "Not allowed to open url <url>", with "
// with <program>" added when a program is given.
TEST(OpenerUrlRefusal, AcceptsOnlyTheDefaultSchemesWithNoProgramNamed) {
  const CapabilityGrant grants = build_capability_grant();
  const PluginScope& scope = grants.plugin_scopes.at("opener");
  const struct {
    std::string_view url;
    std::string_view program;
    std::optional<std::string_view> refusal;
  } cases[] = {
      {"mailto:someone@example.com", "", std::nullopt},
      {"tel:+4912345", "", std::nullopt},
      {"http://example.com/a/b/c", "", std::nullopt},
      {"https://meterbloom.app/help", "", std::nullopt},
      {"file:///etc/passwd", "", "Not allowed to open url file:///etc/passwd"},
      {"https://meterbloom.app", "firefox", "Not allowed to open url https://meterbloom.app with firefox"},
      {"mailto:a@b.c", "thunderbird", "Not allowed to open url mailto:a@b.c with thunderbird"},
      {"HTTPS://meterbloom.app", "", "Not allowed to open url HTTPS://meterbloom.app"},
      {"javascript:alert(1)", "", "Not allowed to open url javascript:alert(1)"},
      {" https://meterbloom.app", "", "Not allowed to open url  https://meterbloom.app"},
      {"/home/user/notes.txt", "", "Not allowed to open url /home/user/notes.txt"},
      {"", "", "Not allowed to open url "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " with '" + std::string(c.program) + "'");
    // An empty result means the URL may be opened.
    const auto refusal = opener_url_refusal(scope, c.url, c.program);
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value());
    if (refusal) {
      EXPECT_EQ(*refusal, *c.refusal);
    }
  }
}

// A URL matching both lists is refused, because the deny value wins; a scope with nothing allowed
// refuses every URL.
TEST(OpenerUrlRefusal, ADenyValueWinsOverAnAllowValue) {
  const PluginScope scope{{ScopeValue{"https://*"}}, {ScopeValue{"https://evil.*"}}};
  EXPECT_FALSE(opener_url_refusal(scope, "https://good.example", ""));
  EXPECT_EQ(opener_url_refusal(scope, "https://evil.example", ""),
            "Not allowed to open url https://evil.example");
  EXPECT_EQ(opener_url_refusal(PluginScope{}, "https://good.example", ""),
            "Not allowed to open url https://good.example");
}

}  // namespace
}  // namespace mb
