#pragma once
// The one network exchange of the OpenAI usage source: 30 days of daily completion usage per model
// from the organisation usage API, turned into OpenAIRec rows.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/http_client.h"
#include "openai/openai_rec.h"

namespace mb {

inline constexpr std::string_view kOpenAIKeyNotSetText = "OpenAI key not set";
// Appended to "HTTP 401": the usual cause is a project key instead of an admin key.
inline constexpr std::string_view kAdminKeyHint = " (needs an Admin key with usage.read)";
// At most this many bytes of an error status's body go into the error text.
inline constexpr std::size_t kErrorBodyExcerptBytes = 80;
// Stands in an error body for every copy of the key the server sent back.
inline constexpr std::string_view kRedactedKeyText = "[redacted]";
// Thirty days of 86,400 seconds.
inline constexpr std::int64_t kUsageWindowSeconds = 2'592'000;

using OpenAIRows = std::vector<OpenAIRec>;
using FetchResult = std::variant<OpenAIRows, OpenAIError>;

// base + "/v1/organization/usage/completions?start_time=<now - 30 days>&bucket_width=1d&group_by=model
// &limit=180".
std::string openai_usage_url(std::string_view api_base, std::int64_t now_unix_seconds);

// The body of an error status as the error text shows it: every copy of `key` replaced by
// kRedactedKeyText, then at most kErrorBodyExcerptBytes bytes, cut back to a character boundary.
// `body` is valid UTF-8 (the HTTP client makes it so), and so is `key` (every source of a key checks it);
// a match then always covers whole characters.
std::string error_body_excerpt(std::string_view body, std::string_view key);

// "HTTP " + status + the admin-key hint for 401 + the excerpt, with nothing between them.
std::string status_error_text(long status, std::string_view body, std::string_view key);

// Parses a successful answer and walks it: the JSON reader's error text when the body is not one JSON
// document; otherwise the rows, skipping every part of an unexpected shape (down to no rows at all).
[[nodiscard]] FetchResult read_openai_usage_answer(std::string_view body);

// One GET with the trimmed key as a bearer token (the client carries the time-out); only the first page
// is read and nothing is retried. Errors: kOpenAIKeyNotSetText for a blank key (nothing is sent), the
// client's text when no usable answer came, status_error_text for a status of 400 or above, the JSON
// reader's text for a malformed answer. No error text holds the key.
[[nodiscard]] FetchResult fetch_openai_usage(net::HttpClient& http, std::string_view api_base,
                                             std::string_view key, std::int64_t now_unix_seconds);

}  // namespace mb
