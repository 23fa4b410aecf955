#pragma once
// Pieces of generated C++ source that reproduce bytes exactly, whatever the bytes are.
#include <span>
#include <string>
#include <string_view>

namespace mb::embed {

// The members of a byte array's braced initializer, 16 to a line, each line indented by two spaces.
std::string byte_array_members(std::span<const unsigned char> bytes);
// One double-quoted string literal. Quotes, backslashes, question marks (trigraph warnings) and every
// byte outside printable ASCII are escaped; three-digit octal escapes cannot run into a following digit.
std::string string_literal(std::string_view bytes);
// The text as adjacent string literals, one per source line (each input line, or a slice of a long one),
// each on its own line after the indent.
std::string string_literal_lines(std::string_view text, std::string_view indent);

}  // namespace mb::embed
