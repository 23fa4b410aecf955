/*
 * Tests build_app_context. It checks the identity and version taken from the repository's VERSION
 * file, the single window, the content security policy and build-only values, the update endpoint
 * and key shapes, the handling of the asset tables and grants, and the context thread. It also
 * checks how served_content_security_policy adds script hashes for a page. The fixture builds
 * asset tables holding one brotli-compressed index page plus whatever hashes a test supplies.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/brotli_stream.h"

namespace mb {
namespace {

// The base policy, which is also the served policy when no page has hashes.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'self'";

// The repository's VERSION file: the one place the version is written.
std::string version_file_text() {
  // The VERSION file is reached two folders above the fixtures folder.
  std::ifstream in(std::filesystem::path(MB_FIXTURES_DIR) / ".." / ".." / "VERSION");
  std::string line;
  // Only the first line is taken, so a trailing newline never becomes part of the version.
  std::getline(in, line);
  return line;
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  // A buffer as long as the text is always enough, because base64 decodes to about three quarters
  // of its length.
  std::vector<std::uint8_t> bytes(text.size());
  std::size_t size = 0;
  const char* end = nullptr;
  // Both invalid input and input not consumed to its end give an empty result, so callers see a
  // size mismatch.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return {};
  }
  bytes.resize(size);
  return bytes;
}

class AppContextTest : public testing::Test {
 protected:
  // Every table set holds the one page; only the script hashes and the per-page inline hashes vary
  // between tests.
  EmbeddedAssetTables tables(std::vector<std::string> script_hashes,
                             std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes) {
    EmbeddedAssetTables tables;
    tables.files = {EmbeddedFile{"/index.html", "text/html", page_}};
    tables.script_hashes = std::move(script_hashes);
    tables.inline_script_hashes = std::move(inline_hashes);
    return tables;
  }

  // The page is stored compressed, and tests compare read() with the plain text, so reading from
  // the assets must decompress.
  std::vector<std::uint8_t> page_ = test::brotli_compress("<!doctype html><title>Meterbloom</title>");
};

TEST_F(AppContextTest, CarriesTheIdentityAndTheVersionOfTheVersionFile) {
  const AppContext context = build_app_context(tables({}, {}));
  const std::string version = version_file_text();
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(package_version_text(), version);

  EXPECT_EQ(context.config.product_name, "Meterbloom");
  EXPECT_EQ(context.config.identifier, "com.meterbloom.app");
  EXPECT_EQ(context.config.version, version);
  EXPECT_EQ(context.package.name, "Meterbloom");
  EXPECT_EQ(context.package.short_name, "meterbloom");
  EXPECT_EQ(to_string(context.package.version), version);
  const auto parsed = parse_semver(version);
  ASSERT_TRUE(parsed);
  // The version must equal the parsed VERSION text as a semantic version, not just match it as a
  // string.
  EXPECT_EQ(compare_semver(context.package.version, *parsed), std::strong_ordering::equal);
  EXPECT_TRUE(context.package.version.pre_release.empty());
}

TEST_F(AppContextTest, HasOneHiddenFramelessWindowMainOfFixedSize) {
  const AppContext context = build_app_context(tables({}, {}));
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowConfig& window = context.config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Meterbloom");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.width, 420);
  EXPECT_EQ(window.height, 600);
  EXPECT_FALSE(window.resizable);
  EXPECT_FALSE(window.visible);
  EXPECT_FALSE(window.decorations);
  EXPECT_TRUE(window.always_on_top);
  EXPECT_TRUE(window.skip_taskbar);
  EXPECT_TRUE(window.focus);
  EXPECT_TRUE(window.shadow);
  EXPECT_FALSE(window.center);
  // The window's url names the page the embedded files serve.
  EXPECT_TRUE(context.assets.read("/" + window.url).has_value());
}

TEST_F(AppContextTest, HoldsThePolicyTheScriptInterfacesAndTheBuildOnlyValues) {
  const AppContext context = build_app_context(tables({}, {}));
  EXPECT_EQ(context.config.content_security_policy, kPolicy);
  // Pins the exact length, so any added or dropped character in the policy is caught.
  EXPECT_EQ(context.config.content_security_policy.size(), 129u);
  EXPECT_EQ(kContentSecurityPolicy, kPolicy);
  EXPECT_TRUE(context.config.global_script_interface);
  EXPECT_EQ(context.global_script_interfaces,
            (std::vector<std::string>{"core", "autostart", "notification", "opener", "process", "updater"}));
  EXPECT_EQ(context.config.dev_url, "http://localhost:1420/");
  EXPECT_EQ(context.config.frontend_dist, "../dist");
  EXPECT_EQ(context.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(context.default_window_icon, kDefaultWindowIcon);
  // The icon must be the built-in constant with exactly 1024 bytes.
  EXPECT_EQ(context.default_window_icon.size(), 1024u);
}

TEST_F(AppContextTest, HasOneHttpsEndpointForTheManifestPath) {
  const AppContext context = build_app_context(tables({}, {}));
  ASSERT_EQ(context.config.updater.endpoints.size(), 1u);
  const std::string& url = context.config.updater.endpoints[0];
  ASSERT_TRUE(url.starts_with("https://")) << url;
  const std::string_view rest = std::string_view(url).substr(8);
  const std::size_t slash = rest.find('/');
  ASSERT_NE(slash, std::string_view::npos);
  EXPECT_GT(slash, 0u);  // a host
  EXPECT_EQ(rest.substr(slash), "/updater/latest.json");
  // These characters would bring in a template, a query, a fragment, user information or
  // whitespace, so the endpoint must be a plain fixed URL.
  EXPECT_EQ(url.find_first_of("{}?#@ \t"), std::string::npos) << url;
}

// The key is a whole minisign public-key file, base64-encoded: an untrusted comment line and a key line
// that carries the Ed25519 algorithm id, an 8-byte key id and the 32-byte key.
TEST_F(AppContextTest, HasAnUpdateKeyInTheMinisignPublicKeyForm) {
  const AppContext context = build_app_context(tables({}, {}));
  const std::string& key = context.config.updater.pubkey;
  // 152 base64 characters encode 113 bytes: 38 groups of 4 characters decode to 38 × 3 = 114, less
  // one byte of padding.
  ASSERT_EQ(key.size(), 152u);
  const std::vector<std::uint8_t> file = base64_decode(key);
  ASSERT_EQ(file.size(), 113u);
  const std::string text(file.begin(), file.end());
  // A 55-character comment line means the key line starts at 56. Its 56 base64 characters decode
  // to 42 bytes (2 + 8 + 32), and a final newline makes 113.
  EXPECT_EQ(text.find('\n'), 55u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_TRUE(text.starts_with("untrusted comment: "));
  const std::string key_line = text.substr(56, 56);
  const std::vector<std::uint8_t> key_bytes = base64_decode(key_line);
  ASSERT_EQ(key_bytes.size(), 42u);
  // The bytes "Ed" are minisign's legacy Ed25519 id; see MinisignMode::legacy.
  EXPECT_EQ(key_bytes[0], 'E');
  EXPECT_EQ(key_bytes[1], 'd');
}

TEST_F(AppContextTest, TakesTheTablesAndTheGrants) {
  const AppContext context = build_app_context(tables({"'sha256-x='"}, {{"/index.html", {}}}));
  EXPECT_EQ(context.assets.paths(), std::vector<std::string_view>{"/index.html"});
  EXPECT_EQ(context.assets.read("/index.html"), "<!doctype html><title>Meterbloom</title>");
  EXPECT_EQ(context.assets.script_hashes(), std::vector<std::string>{"'sha256-x='"});
  const CapabilityGrant expected = build_capability_grant();
  // Commands are compared by name only (the pair's first), in order, against a freshly built
  // grant.
  EXPECT_EQ(context.grants.allowed_commands.size(), 119u);
  EXPECT_TRUE(std::ranges::equal(context.grants.allowed_commands, expected.allowed_commands,
                                 [](const auto& a, const auto& b) { return a.first == b.first; }));
  EXPECT_EQ(context.grants.plugin_scopes.size(), 1u);
  EXPECT_FALSE(context.grants.application_commands_gated);
}

TEST_F(AppContextTest, TheContextThreadReturnsTheSameContext) {
  std::optional<AppContext> built;
  // The context is built on a separate thread and moved into the optional, showing it can be
  // handed back from that thread.
  std::thread thread([&] { built.emplace(context_thread_main(tables({"'sha256-x='"}, {}))); });
  thread.join();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->config.version, package_version_text());
  // The endpoints must match those built directly on this thread.
  EXPECT_EQ(built->config.updater.endpoints, build_app_context(tables({}, {})).config.updater.endpoints);
  EXPECT_EQ(built->assets.script_hashes(), std::vector<std::string>{"'sha256-x='"});
  EXPECT_EQ(built->grants.allowed_commands.size(), 119u);
}

// Hashes are appended only inside script-src, after 'self': first the script hashes in the order
// given, then the served page's inline hashes.
TEST_F(AppContextTest, ServedPolicyAddsTheScriptAndInlineHashesToScriptSrcOnly) {
  const struct {
    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes;
    std::string_view page;
    std::string_view served;
  } cases[] = {
      {{}, {}, "/index.html", kPolicy},
      {{}, {{"/index.html", {}}}, "/index.html", kPolicy},
      {{"'sha256-AbC+/0=='"},
       {{"/index.html", {}}},
       "/index.html",
       "default-src 'self'; script-src 'self' 'sha256-AbC+/0=='; style-src 'self' 'unsafe-inline'; img-src "
       "'self' data:; object-src 'none'; base-uri 'self'"},
      {{"'sha256-one='", "'sha256-two='"},
       {{"/index.html", {"'sha256-inline='"}}},
       "/index.html",
       "default-src 'self'; script-src 'self' 'sha256-one=' 'sha256-two=' 'sha256-inline='; style-src 'self' "
       "'unsafe-inline'; img-src 'self' data:; object-src 'none'; base-uri 'self'"},
      // Another page's inline hashes are not this page's.
      {{"'sha256-one='"},
       {{"/other.html", {"'sha256-inline='"}}},
       "/index.html",
       "default-src 'self'; script-src 'self' 'sha256-one='; style-src 'self' 'unsafe-inline'; img-src "
       "'self' "
       "data:; object-src 'none'; base-uri 'self'"},
  };
  // SCOPED_TRACE prints the expected policy with any failure, so the failing case can be
  // identified.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.served);
    const AppContext context = build_app_context(tables(c.script_hashes, c.inline_hashes));
    EXPECT_EQ(served_content_security_policy(context, c.page), c.served);
  }
}

}  // namespace
}  // namespace mb
