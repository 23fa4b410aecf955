#pragma once
// UTF-8 text: turning outside bytes into valid text (log lines, HTTP bodies), and decoding characters
// for the few places that must look at characters instead of bytes (trimming a key, measuring it in
// UTF-16 code units).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mb::json {

// Whether the bytes are valid UTF-8 throughout (simdjson's validator).
bool valid_utf8(std::string_view bytes) noexcept;

// Replaces every maximal ill-formed byte sequence by one U+FFFD (as Unicode recommends); valid input is
// returned unchanged.
std::string lossy_utf8(std::string_view bytes);

// One step of decoding: the code point that starts at a position and how many bytes it takes. An
// invalid sequence (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short)
// yields valid = false and length 1, so a caller can step over the bad byte and go on.
struct DecodedChar {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

// Decodes the character at `pos`; pos must be below text.size().
DecodedChar decode_utf8_at(std::string_view text, std::size_t pos) noexcept;

// The number of UTF-16 code units the text takes (characters above U+FFFF count 2), or nothing when
// the text is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text) noexcept;

}  // namespace mb::json
