#pragma once
// Reading helpers over simdjson's DOM, shared by every reader of outside JSON.
// Rules: a value of another JSON type counts as absent; keys are compared after unescaping.
#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mb::json {

// Parses one JSON document. An integer literal outside the 64-bit range is read as a double (as most
// JSON readers do) instead of failing the whole document, so a rule that wants a 64-bit integer sees
// "not an integer" for it. Numbers too large for a double (1e400) are still an error.
[[nodiscard]] simdjson::simdjson_result<simdjson::dom::element> parse(simdjson::dom::parser& parser,
                                                                      std::string_view text);

// Like parse, for formats that allow any well-formed value under a key they do not name: simdjson
// refuses a number too large for a double (1e400) outright, so each such literal is read as the text
// "out of range" instead, which every rule for a named key rejects as firmly as the number itself.
// `storage` holds the rewritten text when there was one.
[[nodiscard]] simdjson::simdjson_result<simdjson::dom::element> parse_allowing_huge_numbers(
    simdjson::dom::parser& parser, std::string_view text, std::string& storage);

// The value of the last member named `key` (a repeated key: the last one wins), or nothing.
std::optional<simdjson::dom::element> find_last(simdjson::dom::element object, std::string_view key);

// A JSON integer (no fraction, no exponent) within the signed 64-bit range, else nothing.
std::optional<std::int64_t> strict_int64(simdjson::dom::element value);
// Any JSON number as a double (integers converted), else nothing. Inline: the price readers call it
// for every number of a file.
inline std::optional<double> number(simdjson::dom::element value) {
  double out;
  if (value.get_double().get(out) != simdjson::SUCCESS) return std::nullopt;  // only numbers convert
  return out;
}
std::optional<std::string_view> text(simdjson::dom::element value);
std::optional<bool> boolean(simdjson::dom::element value);

// The error text of a simdjson error code, for answers that report a JSON failure.
std::string error_text(simdjson::error_code code);

}  // namespace mb::json
