#include "openai/usage_fetch.h"

#include <optional>

#include "json/json_reader.h"
#include "openai/key_text.h"

namespace mb {

namespace {

constexpr std::string_view kUsagePath = "/v1/organization/usage/completions";

// A count or a bucket start: a JSON integer within 64 signed bits, anything else (missing, a fraction,
// an exponent, out of range, another type) 0.
std::int64_t integer_member(simdjson::dom::element object, std::string_view name) {
  const std::optional<simdjson::dom::element> value = json::find_last(object, name);
  if (!value) return 0;
  return json::strict_int64(*value).value_or(0);
}

std::string model_member(simdjson::dom::element result) {
  if (const auto value = json::find_last(result, "model")) {
    if (const auto model = json::text(*value)) return std::string(*model);
  }
  return "unknown";
}

OpenAIRows walk_answer(simdjson::dom::element document) {
  OpenAIRows rows;
  simdjson::dom::array buckets;
  const auto data = json::find_last(document, "data");
  if (!data || data->get_array().get(buckets) != simdjson::SUCCESS) return rows;
  for (const simdjson::dom::element bucket : buckets) {
    const std::int64_t ts = integer_member(bucket, "start_time");
    simdjson::dom::array results;
    const auto listed = json::find_last(bucket, "results");
    if (!listed || listed->get_array().get(results) != simdjson::SUCCESS) continue;
    for (const simdjson::dom::element result : results) {
      OpenAIRec row{ts,
                    {},
                    integer_member(result, "input_tokens"),
                    integer_member(result, "output_tokens"),
                    integer_member(result, "input_cached_tokens")};
      // Summed with wrap-around, as the signed 64-bit counts of the API would be: 5 and -5 make nothing.
      const std::uint64_t sum = static_cast<std::uint64_t>(row.input) +
                                static_cast<std::uint64_t>(row.output) +
                                static_cast<std::uint64_t>(row.cache_read);
      if (sum == 0) continue;
      row.model = model_member(result);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace

std::string openai_usage_url(std::string_view api_base, std::int64_t now_unix_seconds) {
  std::string url(api_base);
  url += kUsagePath;
  url += "?start_time=";
  url += std::to_string(now_unix_seconds - kUsageWindowSeconds);
  url += "&bucket_width=1d&group_by=model&limit=180";
  return url;
}

std::string error_body_excerpt(std::string_view body, std::string_view key) {
  // A proxy or a test double that echoes the request would otherwise put the key into a text the popup
  // shows. Redact before cutting, so that no long prefix of a key survives either.
  std::string text;
  if (key.empty()) {
    text = body;
  } else {
    for (std::size_t pos = 0;;) {
      const std::size_t found = body.find(key, pos);
      if (found == std::string_view::npos) {
        text += body.substr(pos);
        break;
      }
      text += body.substr(pos, found - pos);
      text += kRedactedKeyText;
      pos = found + key.size();
    }
  }
  if (text.size() <= kErrorBodyExcerptBytes) return text;
  std::size_t cut = kErrorBodyExcerptBytes;
  // Byte `cut` is the first one left out; while it continues a character, that character would be split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::string status_error_text(long status, std::string_view body, std::string_view key) {
  std::string text = "HTTP " + std::to_string(status);
  if (status == 401) text += kAdminKeyHint;
  text += error_body_excerpt(body, key);
  return text;
}

FetchResult read_openai_usage_answer(std::string_view body) {
  try {
    simdjson::dom::parser parser;
    std::string storage;
    simdjson::dom::element document;
    if (const auto error = json::parse_allowing_huge_numbers(parser, body, storage).get(document);
        error != simdjson::SUCCESS) {
      return OpenAIError{json::error_text(error)};
    }
    return walk_answer(document);
  } catch (const std::bad_alloc&) {
    return OpenAIError{"out of memory"};
  }
}

FetchResult fetch_openai_usage(net::HttpClient& http, std::string_view api_base, std::string_view key,
                               std::int64_t now_unix_seconds) {
  const std::string_view trimmed = trim_key(key);
  if (trimmed.empty()) return OpenAIError{std::string(kOpenAIKeyNotSetText)};

  const std::vector<net::HttpHeader> headers = {{"Authorization", "Bearer " + std::string(trimmed)}};
  net::HttpResult result = http.get(openai_usage_url(api_base, now_unix_seconds), headers);
  if (auto* error = std::get_if<net::HttpError>(&result)) {
    if (error->kind == net::HttpErrorKind::status) {
      return OpenAIError{status_error_text(error->status, error->body, trimmed)};
    }
    return OpenAIError{std::move(error->message)};
  }
  return read_openai_usage_answer(std::get<net::HttpResponse>(result).body);
}

}  // namespace mb
