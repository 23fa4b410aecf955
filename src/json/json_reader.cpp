#include "json/json_reader.h"

namespace mb::json {

namespace {

// Integer literals (outside strings) that overflow simdjson's 64-bit integers get ".0" appended so
// they parse as doubles. Only used after a number error, so the common path pays nothing.
std::string widen_big_integers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[i + 1]);
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i + (c == '-' ? 1 : 0);
      const std::size_t digits_start = j;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      const bool is_integer = j == text.size() || (text[j] != '.' && text[j] != 'e' && text[j] != 'E');
      const std::string_view digits = text.substr(digits_start, j - digits_start);
      out.append(text.substr(i, j - i));
      if (is_integer && !digits.empty()) {
        const std::string_view limit = c == '-' ? "9223372036854775808" : "18446744073709551615";
        const bool too_big =
            digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
        if (too_big) out.append(".0");
      }
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace

simdjson::simdjson_result<simdjson::dom::element> parse(simdjson::dom::parser& parser,
                                                        std::string_view text) {
  auto result = parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true);
  if (result.error() != simdjson::NUMBER_ERROR) return result;
  const std::string widened = widen_big_integers(text);
  if (widened.size() == text.size()) return result;
  return parser.parse(widened.data(), widened.size(), true);
}

std::optional<simdjson::dom::element> find_last(simdjson::dom::element object, std::string_view key) {
  simdjson::dom::object members;
  if (object.get_object().get(members) != simdjson::SUCCESS) return std::nullopt;
  std::optional<simdjson::dom::element> found;
  for (const auto field : members) {
    if (field.key == key) found = field.value;
  }
  return found;
}

std::optional<std::int64_t> strict_int64(simdjson::dom::element value) {
  // simdjson types an integer that fits 64 signed bits as int64; larger ones, fractions and
  // exponents come as uint64 or double and do not count.
  if (value.type() != simdjson::dom::element_type::INT64) return std::nullopt;
  return int64_t(value);
}

std::optional<std::string_view> text(simdjson::dom::element value) {
  std::string_view out;
  if (value.get_string().get(out) != simdjson::SUCCESS) return std::nullopt;
  return out;
}

std::optional<bool> boolean(simdjson::dom::element value) {
  bool out;
  if (value.get_bool().get(out) != simdjson::SUCCESS) return std::nullopt;
  return out;
}

bool valid_utf8(std::string_view bytes) noexcept {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string error_text(simdjson::error_code code) {
  return simdjson::error_message(code);
}

}  // namespace mb::json
