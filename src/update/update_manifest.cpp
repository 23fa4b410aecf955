/*
 * Reads a release manifest's JSON into a ReleaseManifest for one platform key.
 * read_release_manifest parses once and reads version, notes and pub_date from the root. It reads
 * the package's url and signature from the platform's entry in "platforms", or from the root when
 * that object is absent. Each helper returns either a value or an error text, and the first
 * problem ends the read. is_rfc3339_date_time checks the layout and ranges of pub_date without
 * converting it.
 */
#include "update/update_manifest.h"

#include <simdjson.h>

#include "json/json_reader.h"
#include "net/endpoints.h"
#include "update/failure_text.h"

namespace mb {
namespace {

std::string malformed(std::string_view reason) {
  return std::string(kManifestMalformedPrefix) + std::string(reason);
}

// Adds quotes without escaping; every key passed here is a string literal of this file.
std::string quoted(std::string_view key) {
  return "\"" + std::string(key) + "\"";
}

// A member that may be missing or null; a value of another type is an error.
std::variant<std::optional<std::string>, std::string> optional_text(simdjson::dom::element object,
                                                                    std::string_view key) {
  const auto value = json::find_last(object, key);
  // A null value counts as missing, so {"notes": null} reads as no notes; any other non-text value
  // is an error.
  if (!value || value->is_null()) return std::optional<std::string>();
  const auto text = json::text(*value);
  if (!text) return malformed(quoted(key) + " is not a text");
  return std::optional<std::string>(std::string(*text));
}

// A member that must be a text that is not empty, into `out`; the error text otherwise.
std::optional<std::string> required_text(simdjson::dom::element object, std::string_view key,
                                         std::string_view where, std::string& out) {
  const auto value = json::find_last(object, key);
  if (!value) return malformed(quoted(key) + " is missing" + std::string(where));
  const auto text = json::text(*value);
  if (!text) return malformed(quoted(key) + " is not a text" + std::string(where));
  if (text->empty()) return malformed(quoted(key) + " is empty" + std::string(where));
  out = std::string(*text);
  return std::nullopt;
}

std::variant<SemVer, std::string> read_version(simdjson::dom::element object) {
  std::string_view key = "version";
  auto value = json::find_last(object, key);
  // "name" is consulted only when "version" is absent entirely, so a "version" of the wrong type
  // is an error even if "name" would be valid.
  if (!value) {
    key = "name";
    value = json::find_last(object, key);
  }
  if (!value) return malformed("\"version\" is missing");
  const auto text = json::text(*value);
  if (!text) return malformed(quoted(key) + " is not a text");
  auto version = parse_semver(*text, /*allow_v_prefix=*/true);
  if (!version) return malformed(quoted(key) + " is not a semantic version");
  return std::move(*version);
}

// Reads "url" and "signature" of `object` into the manifest.
std::optional<std::string> read_package(simdjson::dom::element object, std::string_view where,
                                        ReleaseManifest& manifest) {
  std::string url, signature;
  // Both texts must be present before the https test, so a missing signature is reported ahead of
  // a plain http address. The manifest is written only after all three checks pass.
  if (auto error = required_text(object, "url", where, url)) return error;
  if (auto error = required_text(object, "signature", where, signature)) return error;
  if (!net::is_https_url(url)) return std::string(kPackageUrlNotHttpsText);
  manifest.url = std::move(url);
  manifest.signature = std::move(signature);
  return std::nullopt;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Months are range-checked by the caller before this indexes the table. Worked: 1900 is
  // divisible by 100 but not by 400, so its February has 28 days; 2000 has 29.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The number of `count` digits at `pos`, or -1 when they are not all digits.
int digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  // Running past the end gives -1 just like a non-digit, so short input fails the callers' range
  // tests.
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' ||
      t[16] != ':') {
    return false;
  }
  // The length test guarantees that indexes 0 to 19 exist, since the shortest form
  // "YYYY-MM-DDTHH:MM:SSZ" has 20 characters. A non-digit field reads as -1 and fails the range
  // tests below.
  const int year = digits_at(t, 0, 4), month = digits_at(t, 5, 2), day = digits_at(t, 8, 2);
  const int hour = digits_at(t, 11, 2), minute = digits_at(t, 14, 2), second = digits_at(t, 17, 2);
  // Short-circuiting checks the month before days_in_month uses it as a table index.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return false;
  std::size_t pos = 19;
  // A fraction may have any number of digits but at least one, so ".5" passes and a lone "." does
  // not.
  if (t[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  const std::string_view offset = t.substr(pos);
  if (offset == "Z" || offset == "z") return true;
  // Only "Z", "z" or a six-character ±HH:MM may follow, so "+0200" or any trailing text is
  // refused.
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return false;
  const int offset_hour = digits_at(offset, 1, 2), offset_minute = digits_at(offset, 4, 2);
  return offset_hour >= 0 && offset_hour <= 23 && offset_minute >= 0 && offset_minute <= 59;
}

std::variant<ReleaseManifest, std::string> read_release_manifest(std::string_view json,
                                                                 std::string_view platform_key) {
  try {
    simdjson::dom::parser parser;
    std::string rewritten;
    simdjson::dom::element root;
    // A number too large for a double under a key this reader ignores must not spoil the manifest.
    if (const auto code = json::parse_allowing_huge_numbers(parser, json, rewritten).get(root);
        code != simdjson::SUCCESS) {
      return malformed("not valid JSON (" + json::error_text(code) + ")");
    }
    if (!root.is_object()) return malformed("not a JSON object");

    ReleaseManifest manifest;
    auto version = read_version(root);
    if (auto* error = std::get_if<1>(&version)) return std::move(*error);
    manifest.version = std::move(std::get<0>(version));

    auto notes = optional_text(root, "notes");
    if (auto* error = std::get_if<1>(&notes)) return std::move(*error);
    manifest.notes = std::get<0>(notes).value_or("");

    auto pub_date = optional_text(root, "pub_date");
    if (auto* error = std::get_if<1>(&pub_date)) return std::move(*error);
    if (const auto& date = std::get<0>(pub_date); date && !is_rfc3339_date_time(*date)) {
      return malformed("\"pub_date\" is not an RFC 3339 date-time");
    }
    manifest.pub_date = std::move(std::get<0>(pub_date));

    const auto platforms = json::find_last(root, "platforms");
    // A null "platforms" falls back to the top-level layout like an absent one. A missing entry
    // for this platform is reported as no package rather than as malformed.
    if (platforms && !platforms->is_null()) {
      if (!platforms->is_object()) return malformed("\"platforms\" is not an object");
      const auto entry = json::find_last(*platforms, platform_key);
      if (!entry) return std::string(kManifestNoPlatformPrefix) + std::string(platform_key);
      const std::string where = " in the entry for " + std::string(platform_key);
      if (!entry->is_object())
        return malformed("the entry for " + std::string(platform_key) + " is not an object");
      if (auto error = read_package(*entry, where, manifest)) return std::move(*error);
    } else {
      if (auto error = read_package(root, "", manifest)) return std::move(*error);
    }
    return manifest;
  } catch (...) {
    // Any exception, allocation failures included, becomes a malformed text, so no exception
    // leaves this function.
    return malformed(handled_exception_text());
  }
}

std::string_view running_platform_key() {
#if defined(__x86_64__)
  return kPlatformLinuxX86_64;
#elif defined(__aarch64__)
  return kPlatformLinuxAarch64;
#else
  return "linux-unknown";
#endif
}

}  // namespace mb
