/*
 * Validates, repairs and decodes UTF-8. lossy_utf8 runs the fast validator first and walks byte by
 * byte only when that fails; decode_utf8_at decodes one character with its own checks, and
 * utf16_length steps through text with it.
 */
#include "json/utf8.h"

#include <simdjson.h>

#include <cstdint>

namespace mb::json {

bool valid_utf8(std::string_view bytes) noexcept {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string lossy_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (Unicode table 3-7).
    std::size_t len = 0;
    // Lead bytes 0x80–0xC1 and 0xF5–0xFF match no branch, keep len 0 and are replaced alone.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t k = 1;
    // k counts the bytes taken for this character. A second byte out of range, e.g. E0 80
    // (overlong), stops at k = 1, so E0 and 80 each become one U+FFFD.
    if (len > 0 && i + 1 < bytes.size() && at(i + 1) >= lo && at(i + 1) <= hi) {
      k = 2;
      while (k < len && i + k < bytes.size() && (at(i + k) & 0xC0) == 0x80) ++k;
    }
    // A cut-short sequence like E2 82 followed by 'A' has k = 2: both bytes become one U+FFFD and
    // 'A' is read next.
    if (len > 0 && k == len) {
      out.append(bytes.substr(i, len));
    } else {
      out.append("\xEF\xBF\xBD");  // one U+FFFD per maximal ill-formed subpart
    }
    i += k;
  }
  return out;
}

DecodedChar decode_utf8_at(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length = 0;
  char32_t value = 0;
  char32_t min_value = 0;  // smaller values are overlong forms
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, min_value = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, min_value = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, min_value = 0x10000;
  } else {
    // Continuation bytes and 0xF8–0xFF as leads end here; leads F5–F7 pass but exceed U+10FFFF
    // below.
    return {};
  }
  // Checked before any byte past pos is read.
  if (text.size() - pos < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {};
    value = (value << 6) | (next & 0x3F);
  }
  // E.g. C0 80 decodes to 0, below 0x80, so it is rejected as overlong.
  if (value < min_value || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length, true};
}

std::optional<std::size_t> utf16_length(std::string_view text) noexcept {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decode_utf8_at(text, pos);
    // One bad sequence anywhere makes the whole answer nothing.
    if (!c.valid) return std::nullopt;
    units += c.code_point > 0xFFFF ? 2 : 1;
    pos += c.length;
  }
  return units;
}

}  // namespace mb::json
