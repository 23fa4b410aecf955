#pragma once
// Cleaning up an OpenAI admin key as the user typed or pasted it.
#include <string_view>

namespace mb {

// True for the 25 code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c) noexcept;

// The key without white space (Unicode White_Space) at either end; a view into `key`. Bytes that are
// not valid UTF-8 are never white space, so they stay.
std::string_view trim_key(std::string_view key) noexcept;

// A key that is empty after trimming counts as no key at all.
bool is_blank_key(std::string_view key) noexcept;

}  // namespace mb
