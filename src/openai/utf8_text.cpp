/*
 * Decodes UTF-8 one character at a time, refusing truncated, overlong, surrogate and out-of-range
 * sequences, and counts the UTF-16 code units of a fully valid text.
 */
#include "openai/utf8_text.h"

#include <cstdint>

namespace mb {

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
    return {};
  }
  // The lead byte was read without a check, so pos must be below text.size(); utf16_length keeps
  // that.
  if (text.size() - pos < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {};
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < min_value || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length, true};
}

std::optional<std::size_t> utf16_length(std::string_view text) noexcept {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decode_utf8_at(text, pos);
    if (!c.valid) return std::nullopt;
    // A code point above U+FFFF needs a surrogate pair: U+1F600 counts 2.
    units += c.code_point > 0xFFFF ? 2 : 1;
    pos += c.length;
  }
  return units;
}

}  // namespace mb
