#pragma once
// Turning outside bytes into valid UTF-8 text: log lines, HTTP bodies.
#include <string>
#include <string_view>

namespace mb::json {

// Replaces every maximal ill-formed byte sequence by one U+FFFD (as Unicode recommends); valid input is
// returned unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace mb::json
