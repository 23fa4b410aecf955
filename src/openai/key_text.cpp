#include "openai/key_text.h"

#include "json/utf8.h"

namespace mb {

bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_key(std::string_view key) noexcept {
  // One forward pass: stepping backwards through UTF-8 would need its own resynchronisation rules for
  // broken input, and keys are short.
  std::size_t begin = key.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < key.size();) {
    const json::DecodedChar c = json::decode_utf8_at(key, pos);
    if (!c.valid || !is_unicode_white_space(c.code_point)) {
      if (begin == key.size()) begin = pos;
      end = pos + c.length;
    }
    pos += c.length;
  }
  return begin < end ? key.substr(begin, end - begin) : std::string_view();
}

bool is_blank_key(std::string_view key) noexcept {
  return trim_key(key).empty();
}

}  // namespace mb
