/*
 * Serialises values into one compact JSON string. The free append_* functions write single scalars
 * and strings into any std::string. Writer wraps them, owns the output buffer and tracks through
 * need_comma_ whether the next value needs a leading comma, so callers only emit keys, values and
 * brackets in order. Writer checks no nesting: a key outside an object or an unbalanced end goes
 * out exactly as written.
 */
#include "json/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mb::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes 'e' and the exponent with no '+' and no padding: 21 gives "e21", -7 gives "e-7"; eight
// chars hold any double's exponent.
void append_exponent(std::string& out, int exponent) {
  out.push_back('e');
  std::array<char, 8> buffer;
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), exponent).ptr;
  out.append(buffer.data(), end);
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 up, including every byte of a multi-byte UTF-8 character, pass through
    // unescaped and stay in the pending plain run.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flush the plain run before this character, then restart it just after it.
    out.append(text.substr(plain_start, i - plain_start));
    plain_start = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\t':
        out.push_back('t');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\r':
        out.push_back('r');
        break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  // The plain run after the last escape, or the whole text when nothing needed escaping.
  out.append(text.substr(plain_start));
  out.push_back('"');
}

// The shortest digits that read back as the same double come from std::to_chars in scientific
// form; they are then laid out like JavaScript numbers: plain decimals while the decimal point
// lies within 21 places left or 6 places right of the digits, exponent form beyond. Whole numbers
// get ".0" so a reader keeps them as floats (200.0, 1e21).
void append_double(std::string& out, double value) {
  // NaN and infinities have no JSON form.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  std::array<char, 64> buffer;
  const auto end =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr;
  std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  int exponent = 0;  // of the first digit
  // std::from_chars rejects a leading '+', so it is skipped; a '-' is parsed as part of the
  // exponent.
  std::from_chars(text.data() + e_pos + 1 + (text[e_pos + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  std::string digits;
  for (const char c : text.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // Traces: 200 gives "2e+02", digits "2", point 3, so "200.0"; 1.5 gives digits "15", point 1, so
  // "1.5"; 0.5 gives "5e-01", point 0, so "0.5"; 1e-7 (point -6) and 1e21 (point 22) take the
  // exponent form "1e-7" and "1e21".
  if (length <= point && point <= 21) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - length), '0');
    out.append(".0");
  } else if (0 < point && point <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-6 < point && point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    append_exponent(out, exponent);
  }
}

void append_int(std::string& out, std::int64_t value) {
  std::array<char, 24> buffer;
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  out.append(buffer.data(), end);
}

void append_uint(std::string& out, std::uint64_t value) {
  std::array<char, 24> buffer;
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  out.append(buffer.data(), end);
}

// need_comma_ is true only after a finished value; begin_* and key clear it, so the first member
// and a key's value get no comma.
void Writer::separate() {
  if (need_comma_) out_.push_back(',');
}

Writer& Writer::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  // No separate(): a closing bracket never takes a comma, and the closed container then counts as
  // a finished value.
  out_.push_back('}');
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  append_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  separate();
  append_string(out_, text);
  need_comma_ = true;
  return *this;
}

Writer& Writer::number(double value) {
  separate();
  append_double(out_, value);
  need_comma_ = true;
  return *this;
}

Writer& Writer::number(std::optional<double> value) {
  // An empty optional writes null in the same place, keeping the comma rules.
  return value ? number(*value) : null();
}

Writer& Writer::integer(std::int64_t value) {
  separate();
  append_int(out_, value);
  need_comma_ = true;
  return *this;
}

Writer& Writer::integer(std::optional<std::int64_t> value) {
  return value ? integer(*value) : null();
}

Writer& Writer::unsigned_integer(std::uint64_t value) {
  separate();
  append_uint(out_, value);
  need_comma_ = true;
  return *this;
}

Writer& Writer::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
  need_comma_ = true;
  return *this;
}

Writer& Writer::null() {
  separate();
  out_.append("null");
  need_comma_ = true;
  return *this;
}

// The text is appended unchecked and counts as one finished value, so it must be valid JSON on its
// own.
Writer& Writer::raw(std::string_view json) {
  separate();
  out_.append(json);
  need_comma_ = true;
  return *this;
}

}  // namespace mb::json
