#pragma once
// The application configuration, fixed when the program is built, and the application context the shell
// is built from: identity and version, the one window, the content security policy, the updater's
// endpoint and key, the embedded page, the default window icon and the command grants.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_grants.h"
#include "app/embedded_assets.h"
#include "update/semver.h"

namespace mb {

inline constexpr std::string_view kProductName = "Meterbloom";
inline constexpr std::string_view kAppIdentifier = "com.meterbloom.app";
// The icon's name in the desktop's icon theme. Desktops match an application's icon and its notification
// settings through the menu entry named after the identifier, so the icon, that entry and the login entry
// all use the identifier.
inline constexpr std::string_view kAppIconName = kAppIdentifier;
inline constexpr std::string_view kShortName = "meterbloom";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'self'";
// The directive the shell adds the page's script hashes to.
inline constexpr std::string_view kScriptSrcDirective = "script-src";

// Build-only values: the front end's development server and build folder (relative to the configuration)
// and the bundle icons. A running program always serves the embedded files.
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";
inline constexpr std::string_view kFrontendDist = "../dist";
inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

// The updater's manifest path; its endpoint and key are build options (cmake/UpdaterConfig.cmake).
inline constexpr std::string_view kUpdaterManifestPath = "/updater/latest.json";

struct WindowConfig {
  std::string label = "main";
  std::string title = "Meterbloom";
  std::string url = "index.html";
  double width = 420;  // logical pixels
  double height = 600;
  bool resizable = false;
  bool visible = false;
  bool decorations = false;
  bool always_on_top = true;
  bool skip_taskbar = true;
  // Left at the shell's defaults, which the window rules rely on.
  bool focus = true;
  bool shadow = true;
  bool center = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // exactly one https URL ending in "/updater/latest.json"
  std::string pubkey;                  // 152 base64 characters: a minisign public-key file
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  bool global_script_interface = true;
  UpdaterConfig updater;
  // Build-only values.
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct PackageInfo {
  std::string name;  // "Meterbloom"
  SemVer version;
  std::string short_name;  // "meterbloom"
};

// 16 × 16 RGBA, row by row.
inline constexpr std::size_t kWindowIconSide = 16;
using WindowIcon = std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4>;
// The application icon at 16 × 16, generated from icons/meterbloom.svg by scripts/make-icons.
extern const WindowIcon kDefaultWindowIcon;

struct AppContext {
  AppConfig config;
  EmbeddedAssets assets;
  WindowIcon default_window_icon;
  PackageInfo package;
  CapabilityGrant grants;
  // The global script interfaces, in injection order: core, autostart, notification, opener, process,
  // updater.
  std::vector<std::string> global_script_interfaces;
};

// The program's version, from the repository's VERSION file at build time ("0.6.3").
std::string_view package_version_text();

// Builds the context from the configuration's constants and the given tables. Reads no file. Throws
// std::runtime_error when the compiled-in version is not a semantic version (a broken build); start-up
// then ends.
AppContext build_app_context(EmbeddedAssetTables tables);
// The context thread's body: build_app_context, nothing else.
AppContext context_thread_main(EmbeddedAssetTables tables);

// The CSP text the shell sends with a page: the policy with the script hashes, then the page's inline
// hashes, appended in that order to the script-src directive, each after one blank:
//   "default-src 'self'; script-src 'self' 'sha256-…' …; style-src 'self' 'unsafe-inline'; …"
// With no hashes it is the policy itself.
std::string served_content_security_policy(const AppContext& context, std::string_view page_path);

}  // namespace mb
