#pragma once
// The two remote addresses the application talks to, and the loopback-only override that lets an
// end-to-end test point them at a local server.
#include <optional>
#include <string>
#include <string_view>

namespace mb::net {

// LiteLLM's model price list, raw file of its main branch.
inline constexpr std::string_view kPriceListUrl =
    "https://raw.githubusercontent.com/BerriAI/litellm/main/model_prices_and_context_window.json";
// The OpenAI API origin; request paths are appended to it.
inline constexpr std::string_view kOpenAiApiBase = "https://api.openai.com";

// Environment variables that may replace the addresses above, for tests only.
inline constexpr const char* kPriceListUrlVariable = "MB_PRICE_LIST_URL";
inline constexpr const char* kOpenAiBaseUrlVariable = "MB_OPENAI_BASE_URL";

struct Endpoints {
  std::string price_list_url;
  std::string openai_api_base;
};

// True for an http or https address whose host is 127.0.0.0/8, "localhost" or [::1], with no user
// name or password in it. Parsed by libcurl's own URL parser, so it sees the host the transfer would.
bool is_loopback_http_url(std::string_view url);

// True for an https address with a host, as libcurl's URL parser reads it.
bool is_https_url(std::string_view url);

// `override_url` when it is a loopback address as above, else `fallback`. A public address is never
// accepted from the environment: that would let anything that can set a variable redirect the key.
std::string endpoint_or_override(std::string_view fallback, std::optional<std::string_view> override_url);

// The addresses to use, with the overrides read from the variables above (production wiring).
Endpoints endpoints_from_environment();

}  // namespace mb::net
