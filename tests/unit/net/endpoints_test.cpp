/*
 * Tests the rules for endpoint overrides. is_loopback_http_url accepts an address only if it has
 * an http or https scheme, a loopback host (localhost, a 127 address or [::1]) and no user part,
 * and only if it parses as a whole. endpoint_or_override returns an accepted override and the
 * default in every other case. endpoints_from_environment applies this rule to two environment
 * variables. is_https_url is checked on its own table.
 */
#include "net/endpoints.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string_view>

namespace mb::net {
namespace {

struct OverrideCase {
  std::string_view url;
  bool accepted;
};

// Each entry pairs an address with whether it may replace a default. The same table drives both
// functions in the test below.
constexpr OverrideCase kOverrideCases[] = {
    {"http://127.0.0.1:8080", true},
    {"http://127.0.0.1:8080/", true},
    {"https://127.0.0.1/prices.json", true},
    {"http://127.255.3.4:1/x?y=z", true},
    {"http://localhost:9000/base", true},
    {"HTTP://LOCALHOST:9000", true},
    {"http://[::1]:8443/", true},
    {"http://127.1:8080/", true},  // libcurl reads it as 127.0.0.1, as the transfer would
    // Hosts that only look local.
    {"http://127.0.0.1.evil.com/", false},
    {"http://localhost.evil.com/", false},
    {"http://evil.localhost/", false},
    {"http://localhost@evil.com/", false},
    {"http://127.0.0.1:80@evil.com/", false},
    {"http://evil.com#@127.0.0.1/", false},
    {"http://evil.com/?@127.0.0.1", false},
    {"http://evil.com\\@127.0.0.1/", false},
    {"http://[::ffff:10.0.0.1]/", false},
    {"http://128.0.0.1/", false},
    {"http://10.0.0.1/", false},
    {"http://0.0.0.0:8080/", false},
    {"http://[::]:8080/", false},
    {"https://api.openai.com", false},
    // Credentials have no place in a test address.
    {"http://user:pw@127.0.0.1/", false},
    {"http://user@localhost/", false},
    // Other schemes and things that are no address.
    {"ftp://127.0.0.1/", false},
    {"file:///tmp/prices.json", false},
    {"127.0.0.1:8080", false},
    {"//127.0.0.1/", false},
    {"http://127.0.0.1:99999/", false},
    {" http://127.0.0.1/", false},
    {"", false},
};

TEST(Endpoints, OnlyPlainLoopbackHttpAddressesMayOverride) {
  for (const OverrideCase& c : kOverrideCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_loopback_http_url(c.url), c.accepted);
    // A refused override leaves the default in place, so a bad value falls back to the default
    // instead of failing.
    EXPECT_EQ(endpoint_or_override(kOpenAiApiBase, c.url), c.accepted ? c.url : kOpenAiApiBase);
  }
  // The length 27 keeps the embedded NUL and the text after it inside the view. A check that
  // stopped at the NUL would see only a loopback address.
  EXPECT_EQ(is_loopback_http_url(std::string_view("http://127.0.0.1\0.evil.com/", 27)), false);
  // std::nullopt stands for an unset variable, and the default comes back unchanged.
  EXPECT_EQ(endpoint_or_override(kPriceListUrl, std::nullopt), kPriceListUrl);
}

TEST(Endpoints, ReadsTheOverridesFromTheEnvironment) {
  // Both variables are cleared at the start and again at the end, so the test neither depends on
  // the shell's values nor leaves its own behind.
  unsetenv(kPriceListUrlVariable);
  unsetenv(kOpenAiBaseUrlVariable);
  Endpoints e = endpoints_from_environment();
  EXPECT_EQ(e.price_list_url, kPriceListUrl);
  EXPECT_EQ(e.openai_api_base, kOpenAiApiBase);

  setenv(kPriceListUrlVariable, "http://127.0.0.1:4000/prices.json", 1);
  // The base variable names a non-loopback address, so it is ignored and its default kept, while
  // the loopback price-list address replaces its own default.
  setenv(kOpenAiBaseUrlVariable, "https://evil.example", 1);
  e = endpoints_from_environment();
  EXPECT_EQ(e.price_list_url, "http://127.0.0.1:4000/prices.json");
  EXPECT_EQ(e.openai_api_base, kOpenAiApiBase);
  unsetenv(kPriceListUrlVariable);
  unsetenv(kOpenAiBaseUrlVariable);
}

TEST(Endpoints, HttpsAddressesAreToldApart) {
  struct Case {
    std::string_view url;
    bool https;
  };
  constexpr Case cases[] = {
      {"https://releases.example/updater/latest.json", true},
      {"HTTPS://releases.example", true},
      {"https://127.0.0.1:8443/p", true},
      {"https://[::1]/p", true},
      {"http://releases.example/p", false},
      {"ftp://releases.example/p", false},
      {"file:///usr/bin/meterbloom", false},
      {"//releases.example/p", false},
      {"/download/p", false},
      {"https://", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_https_url(c.url), c.https) << c.url;
  // A NUL would cut the address short for libcurl.
  constexpr char kWithNul[] = "https://a.example\0.evil/p";
  // Subtracting one from sizeof drops only the terminating NUL, so the embedded NUL stays inside
  // the view.
  EXPECT_FALSE(is_https_url(std::string_view(kWithNul, sizeof kWithNul - 1)));
}

}  // namespace
}  // namespace mb::net
