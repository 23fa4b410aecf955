/*
 * Builds the application context from compile-time constants. The version text, updater endpoint
 * and key come from build definitions and flow into the configuration and the package info. The
 * embedded asset tables are moved into the context, and the window icon, command grants and script
 * interface list are added beside them. package_info throws when the version text does not parse,
 * so start-up stops before any context exists. served_content_security_policy later rewrites the
 * configured policy for each page, adding the assets' script hashes to its script-src directive.
 */
#include "app/app_context.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "app/app_handle.h"

// Set by the build: the VERSION file and the publisher's updater options, checked when configuring.
#ifndef MB_VERSION_TEXT
#error "MB_VERSION_TEXT must be defined by the build (the VERSION file)"
#endif
#ifndef MB_UPDATE_ENDPOINT
#error "MB_UPDATE_ENDPOINT must be defined by the build"
#endif
#ifndef MB_UPDATE_PUBKEY
#error "MB_UPDATE_PUBKEY must be defined by the build"
#endif

namespace mb {
namespace {

constexpr std::string_view kVersionText = MB_VERSION_TEXT;
constexpr std::string_view kUpdateEndpoint = MB_UPDATE_ENDPOINT;
constexpr std::string_view kUpdatePubkey = MB_UPDATE_PUBKEY;

// The shell's own script interface first, then each service's, in the order the shell injects them.
constexpr std::array<std::string_view, 6> kGlobalScriptInterfaces = {"core",   "autostart", "notification",
                                                                     "opener", "process",   "updater"};

// Only focus, shadow and center are left at WindowConfig's defaults; every other field is set here
// explicitly.
WindowConfig main_window() {
  WindowConfig window;
  window.label = std::string(kMainWindowLabel);
  window.title = std::string(kProductName);
  window.url = "index.html";
  window.width = 420;
  window.height = 600;
  window.resizable = false;
  window.visible = false;  // shown only by a reveal
  window.decorations = false;
  window.always_on_top = true;
  window.skip_taskbar = true;
  return window;
}

AppConfig app_config() {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersionText);
  config.identifier = std::string(kAppIdentifier);
  config.windows = {main_window()};
  config.content_security_policy = std::string(kContentSecurityPolicy);
  config.global_script_interface = true;
  config.dev_url = std::string(kDevServerUrl);
  config.frontend_dist = std::string(kFrontendDist);
  config.bundle_icons.assign(kBundleIcons.begin(), kBundleIcons.end());
  config.updater.endpoints = {std::string(kUpdateEndpoint)};
  config.updater.pubkey = std::string(kUpdatePubkey);
  return config;
}

// parse_semver answers an empty optional for text that is not a semantic version, and the throw
// then ends start-up.
PackageInfo package_info() {
  auto version = parse_semver(kVersionText);
  if (!version) {
    throw std::runtime_error("the package version \"" + std::string(kVersionText) +
                             "\" is not a semantic version");
  }
  return PackageInfo{std::string(kProductName), std::move(*version), std::string(kShortName)};
}

// The directive's name: its text up to the first blank.
std::string_view directive_name(std::string_view directive) {
  // With no blank, find returns npos and substr keeps the whole text: "base-uri 'self'" gives
  // "base-uri", while "upgrade-insecure-requests" stays whole.
  return directive.substr(0, directive.find(' '));
}

}  // namespace

std::string_view package_version_text() {
  return kVersionText;
}

AppContext build_app_context(EmbeddedAssetTables tables) {
  AppConfig config = app_config();
  EmbeddedAssets assets(std::move(tables));
  PackageInfo package = package_info();
  return AppContext{
      .config = std::move(config),
      .assets = std::move(assets),
      .default_window_icon = kDefaultWindowIcon,
      .package = std::move(package),
      .grants = build_capability_grant(),
      .global_script_interfaces = {kGlobalScriptInterfaces.begin(), kGlobalScriptInterfaces.end()},
  };
}

AppContext context_thread_main(EmbeddedAssetTables tables) {
  return build_app_context(std::move(tables));
}

std::string served_content_security_policy(const AppContext& context, std::string_view page_path) {
  const std::string_view policy = context.config.content_security_policy;
  // The page-independent script hashes come first and the page's inline hashes follow, which fixes
  // their order inside script-src.
  std::vector<std::string> hashes = context.assets.script_hashes();
  for (std::string& hash : context.assets.inline_script_hashes(page_path)) hashes.push_back(std::move(hash));

  // The policy's directives are separated by "; "; only script-src changes.
  std::string served;
  std::size_t start = 0;
  // Using <= lets the text after the last ';' form a final directive; when find gives npos, end
  // becomes size and start becomes size + 1, which ends the loop. An empty policy makes one pass
  // and yields an empty string.
  while (start <= policy.size()) {
    const std::size_t end = std::min(policy.find(';', start), policy.size());
    std::string_view directive = policy.substr(start, end - start);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    if (!served.empty()) served.append("; ");
    served.append(directive);
    // The full name is compared, not a prefix, so a directive such as "script-src-elem" gets no
    // hashes.
    if (directive_name(directive) == kScriptSrcDirective) {
      for (const std::string& hash : hashes) served.append(" ").append(hash);
    }
    start = end + 1;
  }
  return served;
}

}  // namespace mb
