/*
 * Turns raw bytes into C++ source text that reproduces them exactly. byte_array_members writes hex
 * cells for an array initializer, string_literal escapes bytes into one quoted literal, and
 * string_literal_lines splits text into such literals, one per source line.
 */
#include "cpp_literals.h"

#include <algorithm>
#include <cstdio>

namespace mb::embed {
namespace {

// Long lines (a minified script is one line) are cut into slices so the generated source stays readable.
constexpr std::size_t kLiteralSlice = 96;
constexpr std::size_t kBytesPerLine = 16;

}  // namespace

std::string byte_array_members(std::span<const unsigned char> bytes) {
  std::string out;
  // Each cell is five characters and each later line adds three for its break and indent, so six
  // per byte leaves slack.
  out.reserve(bytes.size() * 6 + bytes.size() / kBytesPerLine * 3 + 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % kBytesPerLine == 0) out += i == 0 ? "  " : "\n  ";
    char cell[8];
    std::snprintf(cell, sizeof cell, "0x%02x,", static_cast<unsigned>(bytes[i]));
    out += cell;
  }
  return out;
}

std::string string_literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '?') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      char escape[8];
      // Always three octal digits, so byte 1 followed by '7' becomes \0017 and the 7 stays a
      // separate character.
      std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned>(byte));
      out += escape;
    }
  }
  out += '"';
  return out;
}

std::string string_literal_lines(std::string_view text, std::string_view indent) {
  if (text.empty()) return std::string(indent) + "\"\"";
  std::string out;
  while (!text.empty()) {
    const std::size_t line_end = text.find('\n');
    const std::size_t line = line_end == std::string_view::npos ? text.size() : line_end + 1;
    // Each literal ends just after a newline or after 96 bytes; a 200-byte line without a newline
    // gives slices of 96, 96 and 8.
    const std::size_t take = std::min(line, kLiteralSlice);
    if (!out.empty()) out += '\n';
    out += indent;
    out += string_literal(text.substr(0, take));
    text.remove_prefix(take);
  }
  return out;
}

}  // namespace mb::embed
