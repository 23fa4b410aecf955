#include "json/json_reader.h"

#include <algorithm>
#include <charconv>

namespace mb::json {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the JSON number literal at the start of text, or 0 when none is there.
std::size_t number_literal_length(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i - start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t int_start = i;
  const std::size_t int_digits = digits();
  if (int_digits == 0 || (int_digits > 1 && text[int_start] == '0')) return 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

// Whether a well-formed JSON number literal is too large in magnitude for a double. A literal too
// small for one reads as zero and does not count.
bool overflows_double(std::string_view literal) {
  double value;
  if (std::from_chars(literal.data(), literal.data() + literal.size(), value).ec !=
      std::errc::result_out_of_range) {
    return false;
  }
  // Out of range either way: the position of the first significant digit relative to the
  // decimal point tells overflow from underflow.
  if (literal.front() == '-') literal.remove_prefix(1);
  const std::size_t exp_pos = literal.find_first_of("eE");
  const std::string_view mantissa = literal.substr(0, exp_pos);
  long long exponent = 0;
  if (exp_pos != std::string_view::npos) {
    std::string_view digits = literal.substr(exp_pos + 1);
    const bool negative = digits.front() == '-';
    if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
    for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  const long long lead =
      first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point - 1);
  return lead + exponent > 0;
}

// Copies text, passing every well-formed number literal outside strings through `replace`. Only used
// after a number error, so the common path pays nothing.
template <typename Replace>
std::string rewrite_numbers(std::string_view text, Replace replace) {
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
    if (c == '"') in_string = true;
    const std::size_t length = c == '-' || is_digit(c) ? number_literal_length(text.substr(i)) : 0;
    if (length == 0) {
      out.push_back(c);
      ++i;
      continue;
    }
    replace(text.substr(i, length), out);
    i += length;
  }
  return out;
}

// An integer literal beyond simdjson's 64-bit integers gets ".0" so that it reads as a double.
void widen_big_integer(std::string_view literal, std::string& out) {
  out.append(literal);
  if (literal.find_first_of(".eE") != std::string_view::npos) return;
  const bool negative = literal.front() == '-';
  const std::string_view digits = literal.substr(negative ? 1 : 0);
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) out.append(".0");
}

void text_for_overflowing_double(std::string_view literal, std::string& out) {
  if (overflows_double(literal)) {
    out.append("\"out of range\"");
  } else {
    out.append(literal);
  }
}

}  // namespace

simdjson::simdjson_result<simdjson::dom::element> parse(simdjson::dom::parser& parser,
                                                        std::string_view text) {
  auto result = parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true);
  if (result.error() != simdjson::NUMBER_ERROR) return result;
  const std::string widened = rewrite_numbers(text, widen_big_integer);
  if (widened.size() == text.size()) return result;
  return parser.parse(widened.data(), widened.size(), true);
}

simdjson::simdjson_result<simdjson::dom::element> parse_allowing_huge_numbers(simdjson::dom::parser& parser,
                                                                              std::string_view text,
                                                                              std::string& storage) {
  auto result = parse(parser, text);
  if (result.error() != simdjson::NUMBER_ERROR) return result;
  storage = rewrite_numbers(text, text_for_overflowing_double);
  if (storage == text) return result;
  return parse(parser, storage);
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

std::string error_text(simdjson::error_code code) {
  return simdjson::error_message(code);
}

}  // namespace mb::json
