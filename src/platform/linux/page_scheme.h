#pragma once
// The page's own origin: a custom URI scheme whose every answer comes from the embedded files, under
// the content security policy. Only a path the embedded files hold exactly is served; anything else
// (another file, "..", a percent-encoded or doubled slash) is not found. A query or a fragment does not
// take part in finding the file.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_context.h"

namespace mb::platform {

inline constexpr std::string_view kPageScheme = "meterbloom";
// The page's origin: scheme and host. Every path of the page follows it.
inline constexpr std::string_view kPageOrigin = "meterbloom://app";

inline constexpr std::string_view kContentTypeHeader = "Content-Type";
inline constexpr std::string_view kContentSecurityPolicyHeader = "Content-Security-Policy";
inline constexpr std::string_view kContentTypeOptionsHeader = "X-Content-Type-Options";
inline constexpr std::string_view kNoSniff = "nosniff";
// WebKit gives a local scheme's documents an origin that its own CORS check does not match: the page's
// module script and style sheet (crossorigin) load only when the answer names the page's origin.
inline constexpr std::string_view kAllowOriginHeader = "Access-Control-Allow-Origin";
inline constexpr std::string_view kNotFoundType = "text/plain; charset=utf-8";

// The address of a page of the configuration ("index.html" → "meterbloom://app/index.html").
std::string page_uri(std::string_view url);

// The path of a request to the page's origin exactly as it was received, up to its query or fragment;
// nothing for an address of another origin or one whose path does not begin with "/".
std::optional<std::string_view> page_path_of(std::string_view uri);

// The answer to one request.
struct PageResponse {
  int status = 200;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type first
  std::string body;
};

// The embedded file at the request's path with its type, the served policy, nosniff and the page's
// origin as the one allowed; 404 with an empty body (and the same headers) for every other request.
PageResponse page_response(const AppContext& context, std::string_view uri);

// Serves the page's scheme in the web context from the context's embedded files, which must outlive
// the web context; the scheme is marked secure and local.
void register_page_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace mb::platform
